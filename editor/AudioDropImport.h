// Audio dropped on the window: a list of files from a file manager, or text
// (a path or a "file://" address) from a host's browser. The drop becomes one
// local file, is checked, and is handed to the processor's import for the
// selected loop; every outcome is a toast (with the ring's failed "loading" /
// "audio" burst for refusals) and a "[drop]" log line. Message thread only.
#pragma once

#include "VeskProcessor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace vesk
{

/// What a drop needs from the editor around it. Every function runs on the
/// message thread.
struct AudioDropContext
{
    /// The loop the audio goes to (none: the drop is refused).
    std::function<std::optional<VoiceHandle>()> selectedLoop;
    /// The editor's settings of that loop, handed to the import.
    std::function<LoopSettings(VoiceHandle)> loopSettings;
    /// After an import: the loop's new window (length and start, seconds,
    /// already clamped) to cache and send, and the loop field to refresh.
    std::function<void(VoiceHandle, double lengthSeconds, double startSeconds)> imported;
    /// Toast `text` of `kind` (StatusToast) for `seconds`; `burst` adds the
    /// ring's failed result.
    std::function<void(const juce::String& text, int kind, double seconds, bool burst)> showMessage;
};

class AudioDropImport final
{
public:
    /// The extensions (lower case, with the dot) an import is tried for.
    static bool isAcceptedExtension(const juce::String& lowerCaseExtension);
    /// The text trimmed, CR/LF/tab as spaces, cut to 180 characters + "...".
    static juce::String previewText(const juce::String& text);
    /// A local path from one line of dropped text: the line trimmed and
    /// unquoted, then a "file://" address's local path or an absolute path.
    static std::optional<juce::String> candidateFromLine(const juce::String& line);

    AudioDropImport(VeskProcessor& processor, AudioDropContext context);

    void filesDropped(const juce::StringArray& files);
    void textDropped(const juce::String& text);

private:
    void importPath(const juce::String& path, const char* kind);
    void refuse(const juce::String& toast, double seconds, const juce::String& logLineText);

    VeskProcessor& processor;
    AudioDropContext context;
};

} // namespace vesk
