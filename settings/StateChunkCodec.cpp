#include "StateChunkCodec.h"

#include <bit>
#include <cstring>
#include <limits>

namespace vesk
{

namespace
{

#if defined(__GNUC__) || defined(__clang__)
#define VESK_NO_SANITIZE_THREAD __attribute__((no_sanitize("thread")))
#else
#define VESK_NO_SANITIZE_THREAD
#endif

constexpr std::int64_t maxField = std::numeric_limits<std::int32_t>::max();

bool fits(std::int64_t value) noexcept
{
    return value >= 0 && value <= maxField;
}

/// The first version whose dumps store ranges instead of the whole buffer.
constexpr std::int32_t firstRangedVersion = 4;

bool isKnownVersion(std::int64_t version) noexcept
{
    return version >= 2 && version <= 4;
}

/// Bytes of one dump's fixed fields: 8 int32 (7 in version 2, which has no
/// loop number) + the playing byte, + the int32 range count from version 4.
constexpr std::size_t dumpHeaderBytes(std::int32_t version) noexcept
{
    return (version >= 3 ? 8u : 7u) * 4u + 1u + (version >= firstRangedVersion ? 4u : 0u);
}

/// A stored range's own fields: int32 start and int32 count.
constexpr std::size_t rangeHeaderBytes = 8;
/// One stereo frame: two float32.
constexpr std::size_t frameBytes = 8;

/// The one rule for a dump's ranges, shared by the encoder and the decoder:
/// given the previous range's end (0 before the first), a range is valid
/// when it holds at least one frame, starts at or after that end and ends
/// at or before `allocated` (0..2^31 - 1). The comparisons run in order, so
/// the one subtraction happens only once 0 <= start <= allocated: nothing
/// overflows, whatever 64-bit values a caller passes.
bool rangeFits(std::int64_t previousEnd, std::int64_t start, std::int64_t count,
               std::int64_t allocated) noexcept
{
    return count >= 1 && start >= previousEnd && start <= allocated && count <= allocated - start;
}

/// Adds to a running size, or reports that the sum would not fit a size_t.
bool addSize(std::size_t& size, std::uint64_t more) noexcept
{
    if (more > std::numeric_limits<std::size_t>::max() - size)
        return false;
    size += static_cast<std::size_t>(more);
    return true;
}

class Writer
{
public:
    explicit Writer(std::span<std::uint8_t> destination) : out(destination) {}

    void int32(std::int64_t value) noexcept
    {
        const auto v = static_cast<std::uint32_t>(value);
        std::uint8_t* p = out.data() + position;
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
        position += 4;
    }

    void bytes(const void* data, std::size_t count) noexcept
    {
        if (count > 0)
            std::memcpy(out.data() + position, data, count);
        position += count;
    }

    void byte(std::uint8_t value) noexcept { out[position++] = value; }

    /// Interleaves two double buffers as little-endian float32 pairs.
    /// A save copies loops while audio runs, so a loop being recorded may be
    /// written meanwhile: every sample is one aligned 8-byte load, which the
    /// platforms we build for (x86-64, AArch64) perform as a single access,
    /// so each sample is its old or its new value, never a torn mix. That
    /// deliberate race is kept out of ThreadSanitizer's reports.
    VESK_NO_SANITIZE_THREAD
    void samples(const double* left, const double* right, std::size_t frames) noexcept
    {
        std::uint8_t* p = out.data() + position;
        for (std::size_t i = 0; i < frames; ++i)
        {
            const float pair[2] = {static_cast<float>(left[i]), static_cast<float>(right[i])};
            if constexpr (std::endian::native == std::endian::little)
            {
                std::memcpy(p, pair, sizeof(pair));
            }
            else
            {
                for (int c = 0; c < 2; ++c)
                {
                    const auto bits = std::bit_cast<std::uint32_t>(pair[c]);
                    for (int b = 0; b < 4; ++b)
                        p[c * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
                }
            }
            p += 8;
        }
        position += frames * 8;
    }

    std::size_t written() const noexcept { return position; }

private:
    std::span<std::uint8_t> out;
    std::size_t position = 0;
};

class Reader
{
public:
    explicit Reader(std::span<const std::uint8_t> source) : in(source) {}

    std::size_t remaining() const noexcept { return in.size() - position; }

    bool int32(std::int64_t& value) noexcept
    {
        if (remaining() < 4)
            return false;
        const std::uint8_t* p = in.data() + position;
        const std::uint32_t v =
            static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        value = static_cast<std::int32_t>(v);
        position += 4;
        return true;
    }

    bool text(std::string_view& value) noexcept
    {
        std::int64_t length = 0;
        if (!int32(length) || length < 0 || static_cast<std::uint64_t>(length) > remaining())
            return false;
        value = {reinterpret_cast<const char*>(in.data() + position),
                 static_cast<std::size_t>(length)};
        position += static_cast<std::size_t>(length);
        return true;
    }

    bool byte(std::uint8_t& value) noexcept
    {
        if (remaining() < 1)
            return false;
        value = in[position++];
        return true;
    }

    /// Steps over `count` stereo float32 frames, giving where they start.
    /// Divides rather than multiplies, so no count can overflow.
    bool frames(const std::uint8_t*& start, std::int64_t count) noexcept
    {
        if (count < 0 || static_cast<std::uint64_t>(count) > remaining() / frameBytes)
            return false;
        start = in.data() + position;
        position += static_cast<std::size_t>(count) * frameBytes;
        return true;
    }

    bool magic() noexcept
    {
        if (remaining() < sizeof(stateChunkMagic) ||
            std::memcmp(in.data() + position, stateChunkMagic, sizeof(stateChunkMagic)) != 0)
            return false;
        position += sizeof(stateChunkMagic);
        return true;
    }

private:
    std::span<const std::uint8_t> in;
    std::size_t position = 0;
};

bool headerIsValid(const LoopDumpHeader& h) noexcept
{
    return h.frameCount >= 1 && fits(h.frameCount) && fits(h.sampleRate) &&
           fits(h.sourceSampleRate) && fits(h.loopStartFrame) && fits(h.loopEndFrame) &&
           fits(h.recordedStartFrame) && fits(h.recordedEndFrame) && fits(h.loopNumber) &&
           h.playing <= 1;
}

/// Bytes one loop's dump takes after its fixed fields, or none when a
/// version 4 loop's ranges break the rule the decoder enforces.
std::optional<std::uint64_t> dumpBodyBytes(const LoopDumpSource& loop,
                                           std::int32_t version) noexcept
{
    const std::int64_t allocated = loop.header.frameCount;
    if (!fits(allocated))
        return std::nullopt;
    if (version < firstRangedVersion)
        return static_cast<std::uint64_t>(allocated) * frameBytes;
    std::uint64_t bytes = 0;
    std::int64_t previousEnd = 0;
    for (const FrameRange& range : loop.ranges)
    {
        if (!rangeFits(previousEnd, range.start, range.count, allocated))
            return std::nullopt;
        previousEnd = range.start + range.count;
        // At most 2^31 - 1 frames in all, so this stays far below 2^64.
        bytes += rangeHeaderBytes + static_cast<std::uint64_t>(range.count) * frameBytes;
    }
    return bytes;
}

void writeFixedFields(Writer& w, const LoopDumpHeader& h, std::int32_t version) noexcept
{
    w.int32(h.frameCount);
    w.int32(h.sampleRate);
    w.int32(h.sourceSampleRate);
    w.int32(h.loopStartFrame);
    w.int32(h.loopEndFrame);
    w.int32(h.recordedStartFrame);
    w.int32(h.recordedEndFrame);
    if (version >= 3)
        w.int32(h.loopNumber);
    w.byte(h.playing);
}

bool readFixedFields(Reader& r, LoopDumpHeader& h, std::int32_t version) noexcept
{
    if (!r.int32(h.frameCount) || !r.int32(h.sampleRate) || !r.int32(h.sourceSampleRate) ||
        !r.int32(h.loopStartFrame) || !r.int32(h.loopEndFrame) || !r.int32(h.recordedStartFrame) ||
        !r.int32(h.recordedEndFrame))
        return false;
    if (version >= 3 && !r.int32(h.loopNumber))
        return false;
    return r.byte(h.playing) && h.playing <= 1 && h.frameCount >= 1;
}

/// Reads a version 4 dump's range count and ranges into `dump.ranges`.
bool readRanges(Reader& r, LoopDumpView& dump)
{
    std::int64_t count = 0;
    if (!r.int32(count) || count < 0)
        return false;
    // Each range needs its two fields and at least one frame: a count the
    // bytes cannot hold fails before anything is reserved for it.
    if (static_cast<std::uint64_t>(count) > r.remaining() / (rangeHeaderBytes + frameBytes))
        return false;
    dump.ranges.reserve(static_cast<std::size_t>(count));
    std::int64_t previousEnd = 0;
    for (std::int64_t i = 0; i < count; ++i)
    {
        StoredRangeView range;
        if (!r.int32(range.start) || !r.int32(range.count) ||
            !rangeFits(previousEnd, range.start, range.count, dump.header.frameCount) ||
            !r.frames(range.samples, range.count))
            return false;
        previousEnd = range.start + range.count;
        dump.ranges.push_back(range);
    }
    return true;
}

/// Copies `count` interleaved little-endian float32 values to `out`.
void copyFloats(const std::uint8_t* p, std::size_t count, float* out) noexcept
{
    if constexpr (std::endian::native == std::endian::little)
    {
        if (count > 0)
            std::memcpy(out, p, count * 4);
    }
    else
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::uint32_t bits = static_cast<std::uint32_t>(p[4 * i]) |
                                       (static_cast<std::uint32_t>(p[4 * i + 1]) << 8) |
                                       (static_cast<std::uint32_t>(p[4 * i + 2]) << 16) |
                                       (static_cast<std::uint32_t>(p[4 * i + 3]) << 24);
            out[i] = std::bit_cast<float>(bits);
        }
    }
}

} // namespace

std::optional<std::size_t> encodedStateChunkSize(std::string_view stateJson,
                                                 std::string_view gridJson,
                                                 std::span<const LoopDumpSource> loops,
                                                 std::int32_t version) noexcept
{
    if (!isKnownVersion(version) || !fits(static_cast<std::int64_t>(stateJson.size())) ||
        !fits(static_cast<std::int64_t>(gridJson.size())) ||
        !fits(static_cast<std::int64_t>(loops.size())))
        return std::nullopt;
    // Magic, then the version, the two text lengths and the loop count.
    std::size_t size = 0;
    if (!addSize(size, sizeof(stateChunkMagic) + 4 + 4 + 4 + 4) ||
        !addSize(size, stateJson.size()) || !addSize(size, gridJson.size()))
        return std::nullopt;
    for (const LoopDumpSource& loop : loops)
    {
        const auto body = dumpBodyBytes(loop, version);
        if (!body || !addSize(size, dumpHeaderBytes(version)) || !addSize(size, *body))
            return std::nullopt;
    }
    return size;
}

bool encodeStateChunk(std::string_view stateJson, std::string_view gridJson,
                      std::span<const LoopDumpSource> loops, std::span<std::uint8_t> destination,
                      std::int32_t version) noexcept
{
    const auto size = encodedStateChunkSize(stateJson, gridJson, loops, version);
    if (!size || *size != destination.size())
        return false;
    for (const LoopDumpSource& loop : loops)
    {
        const bool readsBuffers = version < firstRangedVersion || !loop.ranges.empty();
        if (!headerIsValid(loop.header) ||
            (readsBuffers && (loop.left == nullptr || loop.right == nullptr)))
            return false;
    }

    Writer w(destination);
    w.bytes(stateChunkMagic, sizeof(stateChunkMagic));
    w.int32(version);
    w.int32(static_cast<std::int64_t>(stateJson.size()));
    w.bytes(stateJson.data(), stateJson.size());
    w.int32(static_cast<std::int64_t>(gridJson.size()));
    w.bytes(gridJson.data(), gridJson.size());
    w.int32(static_cast<std::int64_t>(loops.size()));
    for (const LoopDumpSource& loop : loops)
    {
        writeFixedFields(w, loop.header, version);
        if (version < firstRangedVersion)
        {
            w.samples(loop.left, loop.right, static_cast<std::size_t>(loop.header.frameCount));
            continue;
        }
        w.int32(static_cast<std::int64_t>(loop.ranges.size()));
        for (const FrameRange& range : loop.ranges)
        {
            w.int32(range.start);
            w.int32(range.count);
            const auto start = static_cast<std::size_t>(range.start);
            w.samples(loop.left + start, loop.right + start, static_cast<std::size_t>(range.count));
        }
    }
    return w.written() == destination.size();
}

std::optional<StateChunkView> viewStateChunk(std::span<const std::uint8_t> bytes)
{
    // Magic and version: the least a chunk must hold to be told apart.
    if (bytes.size() < sizeof(stateChunkMagic) + 4)
        return std::nullopt;
    Reader r(bytes);
    StateChunkView chunk;
    std::int64_t version = 0;
    if (!r.magic() || !r.int32(version) || !isKnownVersion(version))
        return std::nullopt;
    chunk.version = static_cast<std::int32_t>(version);
    if (!r.text(chunk.stateJson) || !r.text(chunk.gridJson))
        return std::nullopt;

    std::int64_t count = 0;
    if (!r.int32(count) || count < 0)
        return std::nullopt;
    // Every dump needs at least its fixed fields, and before version 4 one
    // frame: a count the bytes cannot hold fails before anything is
    // reserved for it.
    const bool ranged = chunk.version >= firstRangedVersion;
    const std::size_t minimumDump = dumpHeaderBytes(chunk.version) + (ranged ? 0 : frameBytes);
    if (static_cast<std::uint64_t>(count) > r.remaining() / minimumDump)
        return std::nullopt;
    chunk.loops.reserve(static_cast<std::size_t>(count));

    for (std::int64_t i = 0; i < count; ++i)
    {
        LoopDumpView& dump = chunk.loops.emplace_back();
        if (!readFixedFields(r, dump.header, chunk.version))
            return std::nullopt;
        if (ranged)
        {
            if (!readRanges(r, dump))
                return std::nullopt;
            continue;
        }
        StoredRangeView whole{0, dump.header.frameCount, nullptr};
        if (!r.frames(whole.samples, whole.count))
            return std::nullopt;
        dump.ranges.push_back(whole);
    }
    return chunk;
}

std::optional<DecodedStateChunk> decodeStateChunk(std::span<const std::uint8_t> bytes)
{
    const auto view = viewStateChunk(bytes);
    if (!view)
        return std::nullopt;
    DecodedStateChunk chunk;
    chunk.version = view->version;
    chunk.stateJson = view->stateJson;
    chunk.gridJson = view->gridJson;
    chunk.loops.reserve(view->loops.size());
    for (const LoopDumpView& loop : view->loops)
    {
        DecodedLoopDump& dump = chunk.loops.emplace_back();
        dump.header = loop.header;
        // Zero-filled: frames outside the stored ranges are silence.
        dump.samples.resize(static_cast<std::size_t>(loop.header.frameCount) * 2u);
        for (const StoredRangeView& range : loop.ranges)
            copyFloats(range.samples, static_cast<std::size_t>(range.count) * 2u,
                       dump.samples.data() + static_cast<std::size_t>(range.start) * 2u);
    }
    return chunk;
}

} // namespace vesk
