// Finding the samples of a stereo 32-bit float WAV, the format a saved loop
// takes, from the first bytes of the file: a loading archive converts those
// straight into the loop's buffers as they are inflated, and leaves any
// other layout to the general WAV reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk
{

/// Where the interleaved (left, right) float32 frames are in a WAV file.
struct StereoFloatWavData
{
    std::uint64_t offset = 0; ///< of the first sample byte, from the file's start
    std::uint64_t bytes = 0;  ///< the "data" chunk's declared size
};

/// Reads the RIFF/WAVE header in `bytes[0..available)`: a "fmt " chunk with
/// format tag 3 (IEEE float), two channels, 32 bits, 8-byte frames, followed
/// (after any other chunks) by a "data" chunk whose header lies within
/// `available`. Anything else, or a header running past `available`, gives
/// nothing. Any thread; pure.
std::optional<StereoFloatWavData> findStereoFloatWavData(const std::uint8_t* bytes,
                                                         std::size_t available) noexcept;

} // namespace vesk
