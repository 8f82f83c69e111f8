// The "VESKSTV2" state chunk container: magic, version, the state and grid
// JSON texts, and one audio dump per loop. Pure byte layout, no JUCE:
// encoding streams straight from the loops' buffers into the destination,
// decoding is all-or-nothing.
//
// Layout (every int32 little-endian, 0..2147483647 unless said otherwise):
//   "VESKSTV2", int32 version, int32 L1 + L1 bytes state JSON,
//   int32 L2 + L2 bytes grid JSON, int32 loop count N, then N dumps.
// A dump's fixed fields, in order: frame count, sample rate, source sample
// rate, loop start, loop end, recorded start, recorded end, loop number
// (version 3 and 4 only), then a playing byte (0 or 1). After them:
//   versions 2 and 3: the frame count F x 2 float32 samples (L, R
//     interleaved), the whole buffer;
//   version 4: the frame count is the loop's allocated length A, followed by
//     int32 range count R (>= 0) and R stored ranges, each int32 start,
//     int32 count n (>= 1) and n x 2 float32 samples. Ranges ascend, never
//     overlap and lie inside [0, A); every frame outside them is silence.
// Version 4 exists because a loop's buffer is allocated long (80 s) and
// mostly silent: storing only what holds audio keeps a fresh session's chunk
// at a few hundred bytes instead of megabytes per loop.
#pragma once

#include "FrameRange.h"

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
/// The version writers write by default; readers accept 2, 3 and 4, and the
/// encoder can still write 2 and 3 for tools and tests that need old chunks.
inline constexpr std::int32_t stateChunkWriteVersion = 4;

/// The integer fields of one loop dump, in stored order.
struct LoopDumpHeader
{
    /// Stereo frames of the loop's buffer, >= 1: the allocated length in
    /// version 4 (the stored ranges lie inside it), the stored length F in
    /// versions 2 and 3 (where the dump is the one range [0, F)).
    std::int64_t frameCount = 0;
    std::int64_t sampleRate = 48000; ///< rate of the positions and samples, Hz
    std::int64_t sourceSampleRate = 48000;
    std::int64_t loopStartFrame = 0;
    std::int64_t loopEndFrame = 0; ///< exclusive
    std::int64_t recordedStartFrame = 0;
    std::int64_t recordedEndFrame = 0; ///< exclusive
    std::int64_t loopNumber = 0;       ///< 1..16 (versions 3 and 4); 0 when read from version 2
    std::uint8_t playing = 0;          ///< 0 or 1
};

/// One loop to encode: its header, its two buffers and the ranges of them to
/// store. `left` and `right` hold at least header.frameCount doubles each
/// (converted to float on the way out); they may be null only when `ranges`
/// is empty. `ranges` ascend, do not overlap, have counts >= 1 and lie
/// inside [0, frameCount); empty means a silent loop. Versions 2 and 3 have
/// no ranges: encoding them stores all frameCount frames and ignores
/// `ranges`.
struct LoopDumpSource
{
    LoopDumpHeader header;
    const double* left = nullptr;
    const double* right = nullptr;
    std::span<const FrameRange> ranges;
};

/// One decoded loop: header and frameCount x 2 interleaved float samples,
/// zero outside the stored ranges (so the whole buffer, as it was saved).
struct DecodedLoopDump
{
    LoopDumpHeader header;
    std::vector<float> samples;
};

/// One stored range of a dump read in place: frames [start, start + count)
/// of the loop, whose 2 x count little-endian float32 samples (left/right
/// interleaved, at any alignment) lie at `samples` in the chunk's bytes.
struct StoredRangeView
{
    std::int64_t start = 0;
    std::int64_t count = 0;
    const std::uint8_t* samples = nullptr;
};

/// One loop of a chunk read in place: its header and its stored ranges,
/// ascending, not overlapping, inside [0, header.frameCount). A version 2 or
/// 3 dump is exactly one range {0, frameCount}; a silent version 4 loop has
/// none. Frames outside the ranges are silence. Valid while the chunk's
/// bytes are.
struct LoopDumpView
{
    LoopDumpHeader header;
    std::vector<StoredRangeView> ranges;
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

/// Exact size of the chunk `encodeStateChunk` would write for the same
/// arguments; none when a count or length is above 2147483647, a version 4
/// loop's ranges are not ascending, non-overlapping, non-empty ranges inside
/// its frame count, the total does not fit a size_t, or `version` is not 2,
/// 3 or 4. Any thread; pure, never allocates, locks or blocks.
std::optional<std::size_t>
encodedStateChunkSize(std::string_view stateJson, std::string_view gridJson,
                      std::span<const LoopDumpSource> loops,
                      std::int32_t version = stateChunkWriteVersion) noexcept;

/// Writes the chunk in format `version` (2, 3 or 4; old versions for tools
/// and tests only) into `destination`, which must be exactly
/// encodedStateChunkSize(...) bytes. Returns false (writing nothing useful)
/// when the size function refuses, a field is outside 0..2147483647, a
/// playing byte is not 0/1, a frame count is 0, or a buffer pointer that
/// would be read is null. Reads the loops' buffers while they may be written
/// (see the implementation for why that is safe per sample). Any thread;
/// never allocates, locks or blocks.
bool encodeStateChunk(std::string_view stateJson, std::string_view gridJson,
                      std::span<const LoopDumpSource> loops, std::span<std::uint8_t> destination,
                      std::int32_t version = stateChunkWriteVersion) noexcept;

/// Checks a whole chunk and points into it, or gives none: it refuses
/// exactly what decodeStateChunk refuses (fewer than 12 bytes, wrong magic, a
/// version other than 2/3/4, a negative or overlong length, a truncated
/// field, a playing byte other than 0/1, a frame count of 0, a version 4
/// range count the remaining bytes cannot hold, or a range that is empty,
/// out of order, overlapping or past the frame count). Any thread; allocates
/// only the table of loop views and each loop's small table of ranges (one
/// record per range, never more than the chunk's size bounds), never
/// samples; never locks or blocks.
std::optional<StateChunkView> viewStateChunk(std::span<const std::uint8_t> bytes);

/// Decodes a whole chunk or nothing: refuses exactly what viewStateChunk
/// refuses, and copies what it points at, each loop as frameCount x 2
/// floats with zeros outside the stored ranges. A version 4 chunk can ask
/// for a large buffer in few bytes (a silent loop of 2^31 - 1 frames is 37
/// bytes and 16 GiB decoded): code handed chunks from outside reads them
/// with viewStateChunk and bounds what it allocates itself. Any thread;
/// allocates (std::bad_alloc when the memory is not there), never locks.
std::optional<DecodedStateChunk> decodeStateChunk(std::span<const std::uint8_t> bytes);

} // namespace vesk
