/*
 * Turns a drop into one local file and hands it to the processor's import for the selected loop.
 * File drops must hold exactly one entry. Text drops are split into lines, and the first line that
 * names an existing file is imported. importPath refuses a drop in this order: no selected loop,
 * an .alc clip, a missing file, then an unsupported extension. After a successful import it
 * reports the loop's new window and shows a toast. Every refusal goes through refuse, which shows
 * an error toast with the burst and writes a log line.
 */
#include "AudioDropImport.h"

#include "ProcessorLog.h"
#include "StatusToast.h"

#include <algorithm>
#include <array>

namespace vesk
{
namespace
{

// Toast durations in seconds; missingSeconds also serves unsupported types and failed imports.
constexpr double missingSeconds = 3.2;
constexpr double countSeconds = 2.8;
constexpr double clipSeconds = 4.2;
constexpr double importedSeconds = 2.0;

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::String lowerCaseExtension(const juce::String& path)
{
    return juce::File::createFileWithoutCheckingPath(path).getFileExtension().toLowerCase();
}

bool isExistingFile(const juce::String& path)
{
    return juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile();
}

} // namespace

bool AudioDropImport::isAcceptedExtension(const juce::String& lowerCaseExtension)
{
    // The comparison is exact, so the caller must pass the extension lower-cased and with its dot,
    // as lowerCaseExtension gives it.
    static constexpr std::array<const char*, 12> accepted{
        ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg",
        ".m4a", ".caf", ".au",   ".snd",  ".w64", ".rf64"};
    return std::any_of(accepted.begin(), accepted.end(),
                       [&](const char* extension) { return lowerCaseExtension == extension; });
}

juce::String AudioDropImport::previewText(const juce::String& text)
{
    juce::String preview = text.trim().replaceCharacters("\r\n\t", "   ");
    // For example, a 200-character drop keeps its first 180 characters plus "...", 183 in all.
    if (preview.length() > 180)
        preview = preview.substring(0, 180) + "...";
    return preview;
}

std::optional<juce::String> AudioDropImport::candidateFromLine(const juce::String& line)
{
    juce::String text = line.trim();
    // A text of one character is left as it is. Quotes are removed only when both ends hold the
    // same quote mark: 'x.wav" keeps its quotes and then fails the path checks.
    if (text.length() > 1)
    {
        const juce::juce_wchar first = text[0];
        if ((first == '"' || first == '\'') && text.getLastCharacter() == first)
            text = text.substring(1, text.length() - 1).trim();
    }
    if (text.startsWithIgnoreCase("file://"))
    {
        const juce::URL address("file://" + text.substring(7));
        if (address.getScheme().equalsIgnoreCase("file") && address.isLocalFile())
        {
            const juce::String path = address.getLocalFile().getFullPathName();
            if (path.isNotEmpty())
                return path;
        }
        return std::nullopt;
    }
    // A relative path gives no candidate. Whether the file exists is left to the caller.
    if (juce::File::isAbsolutePath(text))
        return juce::File(text).getFullPathName();
    return std::nullopt;
}

AudioDropImport::AudioDropImport(VeskProcessor& owner, AudioDropContext dropContext)
    : processor(owner), context(std::move(dropContext))
{
}

void AudioDropImport::refuse(const juce::String& toast, double seconds, const juce::String& line)
{
    // The toast is optional, but the log line is always written.
    if (context.showMessage)
        context.showMessage(toast, StatusToast::kindError, seconds, true);
    logLine(line);
}

void AudioDropImport::filesDropped(const juce::StringArray& files)
{
    logLine("[drop] attempt kind=files count=" + juce::String(files.size()) + " first=" +
            quoted(files.isEmpty() ? juce::String("<none>") : previewText(files[0])));
    // Both an empty drop and a drop of several files are refused.
    if (files.size() != 1)
    {
        refuse("Drop exactly one audio file.", countSeconds,
               "[drop] rejected: expected exactly one file.");
        return;
    }
    importPath(files[0], "files");
}

void AudioDropImport::textDropped(const juce::String& text)
{
    logLine("[drop] attempt kind=text chars=" + juce::String(text.length()) +
            " preview=" + quoted(previewText(text)));
    juce::StringArray lines = juce::StringArray::fromLines(text);
    // If the split gave no lines, the whole text is tried as a single line.
    if (lines.isEmpty())
        lines.add(text);

    std::optional<juce::String> firstCandidate;
    for (const juce::String& line : lines)
    {
        const auto candidate = candidateFromLine(line);
        if (!candidate)
            continue;
        // The first candidate is kept even if the file is missing, so the refusal can name it.
        if (!firstCandidate)
            firstCandidate = candidate;
        if (isExistingFile(*candidate))
        {
            importPath(*candidate, "text");
            return;
        }
    }

    const juce::String reason =
        firstCandidate
            ? "Dropped path does not exist: " + *firstCandidate
            : juce::String("Unsupported drop payload. Drop a local audio file path or file:// URL.");
    refuse(reason, missingSeconds,
           "[drop] rejected text payload: " + reason +
               " firstCandidate=" + quoted(previewText(firstCandidate.value_or(juce::String()))));
}

void AudioDropImport::importPath(const juce::String& path, const char* kind)
{
    const juce::String kindText = "[drop] rejected kind=" + juce::String(kind);
    const std::optional<VoiceHandle> loop =
        context.selectedLoop ? context.selectedLoop() : std::nullopt;
    if (!loop)
    {
        refuse("No loop selected. Select a loop, then drop audio.", countSeconds,
               kindText + " reason=no-selected-loop");
        return;
    }
    const juce::String extension = lowerCaseExtension(path);
    // The .alc check runs before the existence check, so a clip path always gets its own
    // explanation, even when the file is missing.
    if (extension == ".alc")
    {
        refuse("Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.",
               clipSeconds, kindText + " reason=alc-container path=" + quoted(path));
        return;
    }
    // A relative path becomes the default File and is refused as missing.
    const juce::File file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    if (file == juce::File() || !file.exists())
    {
        refuse("Dropped file does not exist: " + path, missingSeconds,
               kindText + " reason=missing-file path=" + quoted(path));
        return;
    }
    // Existence is checked first, so a missing file is reported as missing whatever its extension.
    if (!isAcceptedExtension(extension))
    {
        refuse("Unsupported file type (" + extension + "). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.",
               missingSeconds, kindText + " reason=unsupported-extension path=" + quoted(path));
        return;
    }

    const LoopSettings settings =
        context.loopSettings ? context.loopSettings(*loop) : LoopSettings{};
    // settings is a local variable that lives through the call. The import's reason string, if
    // any, goes into both the log and the toast.
    const LoopOperationResult result = processor.importAudioFile(file, *loop, &settings);
    juce::String line = "[drop] import kind=" + juce::String(kind) + " file=" + quoted(path) +
                        " success=" + (result.ok ? "1" : "0");
    if (!result.reason.empty())
        line << " error=" << quoted(juce::String(result.reason));
    logLine(line);

    if (!result.ok)
    {
        const juce::String error = result.reason.empty()
                                       ? juce::String("Failed to import dropped audio.")
                                       : juce::String(result.reason);
        if (context.showMessage)
            context.showMessage(error, StatusToast::kindError, missingSeconds, true);
        return;
    }

    // The window the import handed to the engine: the engine takes it with
    // its next block, so reading the engine's window here could still give
    // the whole padded buffer.
    double lengthSeconds = 0.0, startSeconds = 0.0;
    if (const auto applied = processor.appliedSettings(result.voice))
    {
        lengthSeconds = applied->settings.loopLengthSeconds;
        startSeconds = applied->settings.loopStartSeconds;
    }
    else
    {
        const LoopEngine& engine = processor.getEngine();
        const auto length = engine.getLoopLength(result.voice);
        const auto window = engine.getLoopWindow(result.voice);
        lengthSeconds = length.ok() ? length.value : 0.0;
        startSeconds = window.ok() ? window.value.startSeconds : 0.0;
    }
    // A window that could not be read is 0, and the clamp raises it to 0.005 s. A 900 s length is
    // cut to 600 s.
    lengthSeconds = std::clamp(lengthSeconds, 0.005, 600.0);
    startSeconds = std::clamp(startSeconds, 0.0, 600.0);
    if (context.imported)
        context.imported(result.voice, lengthSeconds, startSeconds);
    if (context.showMessage)
        context.showMessage("Imported audio: " + file.getFileName(), 0, importedSeconds, false);
}

} // namespace vesk
