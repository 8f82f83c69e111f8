// LoopSnapshotWriter: writes one loop dump to disk: the loop's whole buffer
// as a 32-bit float stereo RIFF/WAVE file, and its window, recorded range and
// sample rates as a small JSON metadata file. Session archives carry both and
// hand them back to `LoopEngine::restoreDump`.
//
// Both files are written next to their targets under a temporary name and
// only renamed into place once both are complete, so a failed export never
// leaves a truncated file at either path.
#pragma once

#include "EngineStatus.h"
#include "FrameRange.h"

#include <cstdint>
#include <span>
#include <string>

namespace vesk
{

/// What one dump holds. The buffers are read while the audio thread may keep
/// writing them: the samples are copied once, before any file is opened.
struct LoopSnapshot
{
    const double* left = nullptr;
    const double* right = nullptr;
    std::uint32_t frames = 0; ///< the whole buffer (the voice's capacity)
    /// With `trimmed`: the audio file holds only these ranges of the buffer,
    /// one after the other (ascending, disjoint, inside `frames`, at least
    /// one), and the metadata names them ("audioRanges": [[start, frames],
    /// ...]) and the buffer's length ("allocationFrames"); the positions stay
    /// buffer frames and every frame outside the ranges is silence. Without
    /// it the file is the whole buffer.
    bool trimmed = false;
    std::span<const FrameRange> ranges;
    std::uint32_t loopStartFrame = 0;
    std::uint32_t loopEndFrame = 0;
    std::uint32_t recordedStartFrame = 0;
    std::uint32_t recordedEndFrame = 0;
    double sampleRate = 0.0; ///< engine frames per second
    double rateRatio = 1.0;  ///< source sample rate / engine rate of the loaded audio
};

/// Bytes of the RIFF/WAVE header in front of the samples.
inline constexpr std::uint32_t loopWavHeaderBytes = 44;
/// Bytes of one stereo float frame.
inline constexpr std::uint32_t loopWavFrameBytes = 8;
/// The "fmt " chunk of a loop WAV: 16 bytes, IEEE float (format tag 3), two
/// channels of 32 bits.
inline constexpr std::uint32_t loopWavFormatBytes = 16;
inline constexpr std::uint16_t loopWavFormatTag = 3;
inline constexpr std::uint16_t loopWavChannels = 2;
inline constexpr std::uint16_t loopWavBitsPerSample = 32;

/// True when a WAV of `frames` stereo float frames fits the 32-bit RIFF
/// sizes (data bytes + 36 <= 0xFFFFFFFF). Any thread; pure.
bool loopWavFits(std::uint64_t frames) noexcept;

/// The metadata text of `snapshot`: one JSON object with sorted keys, two
/// spaces of indentation and a trailing newline. Any thread; allocates; may
/// throw std::bad_alloc.
std::string loopSnapshotMetadata(const LoopSnapshot& snapshot);

/// Writes the audio file, then the metadata file. "invalid_argument" for an
/// empty path, two equal paths or a file that cannot be opened,
/// "null_pointer" for a null buffer, "capacity_exceeded" when the WAV would
/// not fit the 32-bit RIFF sizes, "invalid_state" when writing or renaming
/// fails (or memory for the sample copy runs out). A failure before the
/// renames changes neither target file. Any thread but the audio thread:
/// allocates and does file I/O; never throws.
EngineStatus writeLoopSnapshot(const LoopSnapshot& snapshot, const std::string& audioPath,
                               const std::string& metadataPath) noexcept;

} // namespace vesk
