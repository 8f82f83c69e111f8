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

/// Bytes of one dump's fixed fields: 8 int32 (version 3) + the playing byte.
constexpr std::size_t dumpHeaderBytes(std::int32_t version) noexcept
{
    return (version >= 3 ? 8u : 7u) * 4u + 1u;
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

    /// Steps over `count` float32 values, giving where they start.
    bool floats(const std::uint8_t*& start, std::size_t count) noexcept
    {
        if (count > remaining() / 4)
            return false;
        start = in.data() + position;
        position += count * 4;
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

} // namespace

std::optional<std::size_t> encodedStateChunkSize(std::string_view stateJson,
                                                 std::string_view gridJson,
                                                 std::span<const LoopDumpSource> loops) noexcept
{
    if (!fits(static_cast<std::int64_t>(stateJson.size())) ||
        !fits(static_cast<std::int64_t>(gridJson.size())) ||
        !fits(static_cast<std::int64_t>(loops.size())))
        return std::nullopt;
    std::size_t size = sizeof(stateChunkMagic) + 4 + 4 + stateJson.size() + 4 + gridJson.size() + 4;
    for (const LoopDumpSource& loop : loops)
    {
        if (!fits(loop.header.frameCount))
            return std::nullopt;
        size += dumpHeaderBytes(stateChunkWriteVersion) +
                static_cast<std::size_t>(loop.header.frameCount) * 8u;
    }
    return size;
}

bool encodeStateChunk(std::string_view stateJson, std::string_view gridJson,
                      std::span<const LoopDumpSource> loops,
                      std::span<std::uint8_t> destination) noexcept
{
    const auto size = encodedStateChunkSize(stateJson, gridJson, loops);
    if (!size || *size != destination.size())
        return false;
    for (const LoopDumpSource& loop : loops)
        if (!headerIsValid(loop.header) || loop.left == nullptr || loop.right == nullptr)
            return false;

    Writer w(destination);
    w.bytes(stateChunkMagic, sizeof(stateChunkMagic));
    w.int32(stateChunkWriteVersion);
    w.int32(static_cast<std::int64_t>(stateJson.size()));
    w.bytes(stateJson.data(), stateJson.size());
    w.int32(static_cast<std::int64_t>(gridJson.size()));
    w.bytes(gridJson.data(), gridJson.size());
    w.int32(static_cast<std::int64_t>(loops.size()));
    for (const LoopDumpSource& loop : loops)
    {
        const LoopDumpHeader& h = loop.header;
        w.int32(h.frameCount);
        w.int32(h.sampleRate);
        w.int32(h.sourceSampleRate);
        w.int32(h.loopStartFrame);
        w.int32(h.loopEndFrame);
        w.int32(h.recordedStartFrame);
        w.int32(h.recordedEndFrame);
        w.int32(h.loopNumber);
        w.byte(h.playing);
        w.samples(loop.left, loop.right, static_cast<std::size_t>(h.frameCount));
    }
    return w.written() == destination.size();
}

std::optional<StateChunkView> viewStateChunk(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12)
        return std::nullopt;
    Reader r(bytes);
    StateChunkView chunk;
    std::int64_t version = 0;
    if (!r.magic() || !r.int32(version) || (version != 2 && version != 3))
        return std::nullopt;
    chunk.version = static_cast<std::int32_t>(version);
    if (!r.text(chunk.stateJson) || !r.text(chunk.gridJson))
        return std::nullopt;

    std::int64_t count = 0;
    if (!r.int32(count) || count < 0)
        return std::nullopt;
    // Every dump needs at least its header and one frame: a count the bytes
    // cannot hold fails before anything is reserved for it.
    const std::size_t minimumDump = dumpHeaderBytes(chunk.version) + 8;
    if (static_cast<std::uint64_t>(count) > r.remaining() / minimumDump)
        return std::nullopt;
    chunk.loops.reserve(static_cast<std::size_t>(count));

    for (std::int64_t i = 0; i < count; ++i)
    {
        LoopDumpView dump;
        LoopDumpHeader& h = dump.header;
        if (!r.int32(h.frameCount) || !r.int32(h.sampleRate) || !r.int32(h.sourceSampleRate) ||
            !r.int32(h.loopStartFrame) || !r.int32(h.loopEndFrame) ||
            !r.int32(h.recordedStartFrame) || !r.int32(h.recordedEndFrame))
            return std::nullopt;
        if (chunk.version >= 3 && !r.int32(h.loopNumber))
            return std::nullopt;
        if (!r.byte(h.playing) || h.playing > 1 || h.frameCount <= 0)
            return std::nullopt;
        if (!r.floats(dump.samples, static_cast<std::size_t>(h.frameCount) * 2u))
            return std::nullopt;
        chunk.loops.push_back(dump);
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
        DecodedLoopDump dump;
        dump.header = loop.header;
        const std::size_t count = static_cast<std::size_t>(loop.header.frameCount) * 2u;
        dump.samples.resize(count);
        const std::uint8_t* p = loop.samples;
        if constexpr (std::endian::native == std::endian::little)
        {
            std::memcpy(dump.samples.data(), p, count * 4);
        }
        else
        {
            for (std::size_t i = 0; i < count; ++i)
            {
                const std::uint32_t bits = static_cast<std::uint32_t>(p[4 * i]) |
                                           (static_cast<std::uint32_t>(p[4 * i + 1]) << 8) |
                                           (static_cast<std::uint32_t>(p[4 * i + 2]) << 16) |
                                           (static_cast<std::uint32_t>(p[4 * i + 3]) << 24);
                dump.samples[i] = std::bit_cast<float>(bits);
            }
        }
        chunk.loops.push_back(std::move(dump));
    }
    return chunk;
}

} // namespace vesk
