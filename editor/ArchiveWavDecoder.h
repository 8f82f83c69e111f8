// Decoding one loop's WAV entry of a session archive into the two buffers
// the loop will own. Saved loops (stereo 32-bit float) are converted straight
// from the inflating entry a step at a time; any other WAV JUCE reads goes
// through a copy of the whole entry and JUCE's reader. Both give the same
// samples and the same errors.
#pragma once

#include "ArchiveEntryBytes.h"
#include "LoopSamples.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace vesk
{

/// How one WAV entry ended.
struct WavDecodeOutcome
{
    enum class Kind
    {
        decoded,
        failed,  ///< `error` says why; the buffers are empty
        tooLarge ///< more data than the entry declares, or past the bound
    } kind = Kind::decoded;
    const char* error = ""; ///< for `failed`: "unreadable wav data", ...
};

/// One decoder per thread: it keeps its scratch between entries.
class ArchiveWavDecoder
{
public:
    /// `maxEntryBytes`: an entry declaring more is `tooLarge` unread.
    ArchiveWavDecoder(juce::ZipFile& zip, std::uint64_t maxEntryBytes);

    /// Decodes entry `wavPath` (which exists and declares bytes) into
    /// `left`/`right`, both channels from a mono file. Any thread, as long
    /// as `zip` gives each thread its own streams (a zip opened from a
    /// file); allocates.
    WavDecodeOutcome decode(const juce::String& wavPath, LoopSamples& left, LoopSamples& right);

private:
    enum class Streamed
    {
        done,       ///< `outcome` holds the result
        otherLayout ///< not a complete stereo float WAV: for the general reader
    };

    Streamed decodeStereoFloat(const juce::String& wavPath, LoopSamples& left, LoopSamples& right,
                               WavDecodeOutcome& outcome);
    WavDecodeOutcome decodeAny(const juce::String& wavPath, LoopSamples& left, LoopSamples& right);

    juce::ZipFile& zip;
    const std::uint64_t maxEntryBytes;
    std::vector<std::uint8_t> step; ///< the inflated bytes a streamed decode converts
    ArchiveEntryBytes wholeEntry;   ///< the general reader's copy of an entry
};

} // namespace vesk
