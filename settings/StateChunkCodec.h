// The "VESKSTV2" state chunk container: magic, version, the state and grid
// JSON texts, and one raw audio dump per loop. Pure byte layout, no JUCE:
// encoding streams straight from the loops' buffers into the destination,
// decoding is all-or-nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk
{

inline constexpr char stateChunkMagic[8] = {'V', 'E', 'S', 'K', 'S', 'T', 'V', '2'};
/// The version writers write; readers accept 2 and 3.
inline constexpr std::int32_t stateChunkWriteVersion = 3;

/// The integer fields of one loop dump, in stored order.
struct LoopDumpHeader
{
    std::int64_t frameCount = 0;     ///< F stereo frames, >= 1
    std::int64_t sampleRate = 48000; ///< engine rate, Hz
    std::int64_t sourceSampleRate = 48000;
    std::int64_t loopStartFrame = 0;
    std::int64_t loopEndFrame = 0; ///< exclusive
    std::int64_t recordedStartFrame = 0;
    std::int64_t recordedEndFrame = 0; ///< exclusive
    std::int64_t loopNumber = 0;       ///< 1..16 (version 3); 0 when read from version 2
    std::uint8_t playing = 0;          ///< 0 or 1
};

/// One loop to encode: its header and its two buffers of at least
/// header.frameCount doubles each (converted to float on the way out).
struct LoopDumpSource
{
    LoopDumpHeader header;
    const double* left = nullptr;
    const double* right = nullptr;
};

/// One decoded loop: header and F x 2 interleaved float samples.
struct DecodedLoopDump
{
    LoopDumpHeader header;
    std::vector<float> samples;
};

/// One loop of a chunk read in place: its header and where its samples lie
/// in the chunk's bytes (2F little-endian float32, left/right interleaved, at
/// any alignment). Valid while the chunk's bytes are.
struct LoopDumpView
{
    LoopDumpHeader header;
    const std::uint8_t* samples = nullptr;
};

/// A whole chunk read in place: nothing is copied, every text and sample
/// points into the bytes given to viewStateChunk, which must outlive it.
struct StateChunkView
{
    std::int32_t version = 0;
    std::string_view stateJson;
    std::string_view gridJson;
    std::vector<LoopDumpView> loops;
};

struct DecodedStateChunk
{
    std::int32_t version = 0;
    std::string stateJson;
    std::string gridJson;
    std::vector<DecodedLoopDump> loops;
};

/// Exact size of the chunk `encodeStateChunk` would write; none when a field
/// does not fit the format (a count or length above 2147483647).
/// Any thread; pure.
std::optional<std::size_t> encodedStateChunkSize(std::string_view stateJson,
                                                 std::string_view gridJson,
                                                 std::span<const LoopDumpSource> loops) noexcept;

/// Writes the chunk into `destination`, which must be exactly
/// encodedStateChunkSize(...) bytes. Returns false (writing nothing useful)
/// when a field is outside 0..2147483647, a playing byte is not 0/1, a frame
/// count is 0 or a buffer pointer is null. Any thread; never allocates.
bool encodeStateChunk(std::string_view stateJson, std::string_view gridJson,
                      std::span<const LoopDumpSource> loops,
                      std::span<std::uint8_t> destination) noexcept;

/// Checks a whole chunk and points into it, or gives none: it refuses
/// exactly what decodeStateChunk refuses (fewer than 12 bytes, wrong magic, a
/// version other than 2/3, a negative or overlong length, a truncated field,
/// a playing byte other than 0/1, a frame count of 0). Any thread; allocates
/// only the table of loop views (one small record per loop), never samples.
std::optional<StateChunkView> viewStateChunk(std::span<const std::uint8_t> bytes);

/// Decodes a whole chunk or nothing: fewer than 12 bytes, wrong magic, a
/// version other than 2/3, a negative or overlong length, a truncated field,
/// a playing byte other than 0/1 or a frame count of 0 give none. A copy of
/// what viewStateChunk points at. Any thread; allocates.
std::optional<DecodedStateChunk> decodeStateChunk(std::span<const std::uint8_t> bytes);

} // namespace vesk
