// StandaloneSessionFile: the stand-alone app's last session, the processor's
// state chunk as raw bytes in a file of its own. Written whole under a
// temporary name and renamed into place, so a quit that fails half-way (a
// full disk, a crash) leaves the previous session, never a truncated one.
#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{

class StandaloneSessionFile final
{
public:
    StandaloneSessionFile() = default;
    explicit StandaloneSessionFile(juce::File target) : file(std::move(target)) {}

    const juce::File& getFile() const noexcept { return file; }

    /// The saved bytes; empty when there is no file or it cannot be read.
    /// Any thread.
    juce::MemoryBlock read() const;

    /// Replaces the file with `bytes`; false (the old file kept) when the
    /// temporary file cannot be written or renamed. Any thread but the
    /// audio thread: writes the disk.
    bool write(const juce::MemoryBlock& bytes) const;

private:
    juce::File file;
};

} // namespace vesk
