// SoundingRanges: which frames of a loop's buffer hold sound, so that saving a
// loop (state chunk, session archive) and carrying it to a new sample rate
// touch only those and treat the rest as the silence it is. A frame is silent
// when both its samples are zero once converted to 32-bit float, the
// precision every saved loop is stored at.
#pragma once

#include "FrameRange.h"

#include <cstddef>
#include <vector>

namespace vesk
{

/// Silence shorter than this splits no range: a range costs 8 bytes of
/// header, a block of silence 32 KB of samples (4,096 frames, 85 ms at
/// 48 kHz).
inline constexpr std::size_t silenceBlockFrames = 4096;

/// The ranges of [from, to) that hold sound, ascending and disjoint: blocks
/// of silenceBlockFrames frames (counted from `from`) that are entirely
/// silent separate ranges, and each range starts at its first sounding frame
/// and ends after its last. Frames outside [from, to) are not read (the
/// caller knows them to be silent). `to` is clamped to `frames`. Any thread
/// but the audio thread; allocates the result. Reads each sample at most
/// once, and a sounding block mostly only its first frames.
std::vector<FrameRange> findSoundingRanges(const double* left, const double* right,
                                           std::size_t frames, std::size_t from, std::size_t to);

/// Whether frame i is silent (both samples convert to float zero).
/// Any thread; pure.
inline bool isSilentFrame(const double* left, const double* right, std::size_t i) noexcept
{
    return static_cast<float>(left[i]) == 0.0f && static_cast<float>(right[i]) == 0.0f;
}

} // namespace vesk
