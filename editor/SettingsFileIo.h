// Small settings files that several instances read and write at once.
// Writing: the text goes to a new file beside the target, under a name no
// other writer (thread or process) uses, and is renamed over the target in
// one step once complete, so no reader, no other writer and no crash ever
// sees half of it. Reading: the whole of the one file that was opened (the
// framework's loader sizes its read by the path, which a rename in between
// points at another file).
#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{

/// Writes `text` (UTF-8, no byte-order mark) to `target` atomically. False
/// when the folder, the new file or the rename fails (a folder sitting at
/// the target's path, a full disk); the target is then as it was and no
/// temporary file is left. Any thread; blocks on disk.
bool writeFileAtomically(const juce::File& target, const juce::String& text);

/// The whole content of `file` as UTF-8 text; empty when it cannot be
/// opened. Any thread; blocks on disk.
juce::String readWholeFile(const juce::File& file);

} // namespace vesk
