// The state chunk container: round trips in every version, version 4's
// stored ranges (the one rule the encoder and the decoder share, checked
// against bytes written field by field here), version 2 dumps, and the
// all-or-nothing decoder against truncated and corrupted bytes.
#include "HeapTraffic.h"
#include "StateChunkCodec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>

namespace vesk
{
namespace
{

// Writes the value's two's-complement bits little-endian, with byte i holding bits 8i to 8i+7. So
// -1 becomes FF FF FF FF and 1 << 30 becomes 00 00 00 40. It overwrites in place, so four bytes
// from `at` must already exist.
void putInt32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// A chunk written field by field, as the layout reads, without the encoder.
struct ChunkBytes
{
    std::vector<std::uint8_t> bytes;

    // Lays down the magic, the version and the two texts, each text as a 32-bit length followed by
    // its raw bytes with no terminator. Callers then append the loop count and dumps field by
    // field.
    ChunkBytes(std::int32_t version, std::string_view state, std::string_view grid)
    {
        bytes.assign(stateChunkMagic, stateChunkMagic + sizeof(stateChunkMagic));
        int32(version);
        text(state);
        text(grid);
    }
    // The parameter is 64-bit so header fields pass straight in. The cast keeps only the low 32
    // bits.
    void int32(std::int64_t value)
    {
        bytes.resize(bytes.size() + 4);
        putInt32(bytes, bytes.size() - 4, static_cast<std::int32_t>(value));
    }
    void text(std::string_view s)
    {
        int32(static_cast<std::int64_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    // The double is rounded to float with the same cast expectedSamples uses, so decoded samples
    // can be compared exactly. Its bits are written little-endian like the integers.
    void float32(double value)
    {
        const auto f = static_cast<float>(value);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
};

/// One loop's buffers (every frame non-zero, so a frame that should restore
/// as silence cannot pass by accident) and the ranges of them to store.
struct LoopBuffers
{
    std::vector<double> left, right;
    std::vector<FrameRange> ranges;

    // Left samples fall in [0.01, 1.0) and right samples in (-1.0, -0.01], so no frame is zero and
    // the two channels never match. The seed makes each loop's buffers repeatable.
    LoopBuffers(std::int64_t frames, std::vector<FrameRange> stored, unsigned seed)
        : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)),
          ranges(std::move(stored))
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> sample(0.01, 1.0);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            left[i] = sample(random);
            right[i] = -sample(random);
        }
    }

    // The source holds pointers into this object's left and right vectors, so it must not outlive
    // them.
    LoopDumpSource source(LoopDumpHeader header) const
    {
        return {header, left.data(), right.data(), ranges};
    }
};

/// What decoding `source` must give: each stored frame as float, silence
/// elsewhere; versions before 4 store every frame.
std::vector<float> expectedSamples(const LoopDumpSource& source, std::int32_t version)
{
    const auto frames = static_cast<std::size_t>(source.header.frameCount);
    // Samples interleave left and right, so frame f sits at 2f and 2f + 1. For example, ranges
    // {0,2},{2,1},{7,3} over 10 frames fill frames 0 to 2 and 7 to 9 and leave 3 to 6 at zero.
    std::vector<float> samples(frames * 2, 0.0f);
    const auto store = [&](std::size_t f)
    {
        samples[2 * f] = static_cast<float>(source.left[f]);
        samples[2 * f + 1] = static_cast<float>(source.right[f]);
    };
    if (version < 4)
        for (std::size_t f = 0; f < frames; ++f)
            store(f);
    else
        for (const FrameRange& r : source.ranges)
            for (auto f = static_cast<std::size_t>(r.start);
                 f < static_cast<std::size_t>(r.start + r.count); ++f)
                store(f);
    return samples;
}

void expectSameHeader(const LoopDumpHeader& a, const LoopDumpHeader& b, const std::string& what)
{
    EXPECT_EQ(a.frameCount, b.frameCount) << what;
    EXPECT_EQ(a.sampleRate, b.sampleRate) << what;
    EXPECT_EQ(a.sourceSampleRate, b.sourceSampleRate) << what;
    EXPECT_EQ(a.loopStartFrame, b.loopStartFrame) << what;
    EXPECT_EQ(a.loopEndFrame, b.loopEndFrame) << what;
    EXPECT_EQ(a.recordedStartFrame, b.recordedStartFrame) << what;
    EXPECT_EQ(a.recordedEndFrame, b.recordedEndFrame) << what;
    EXPECT_EQ(a.loopNumber, b.loopNumber) << what;
    EXPECT_EQ(a.playing, b.playing) << what;
}

// Sizes the chunk first, then encodes into exactly that many bytes. A refused size leaves an empty
// vector, which the caller's later checks fail on. The default state text is 20 bytes, which the
// truncation test's offsets rely on.
std::vector<std::uint8_t> encode(std::span<const LoopDumpSource> sources, std::int32_t version,
                                 std::string_view state = "{\"schemaVersion\": 2}",
                                 std::string_view grid = "{}")
{
    const auto size = encodedStateChunkSize(state, grid, sources, version);
    EXPECT_TRUE(size.has_value()) << "version " << version;
    std::vector<std::uint8_t> bytes(size.value_or(0));
    EXPECT_TRUE(encodeStateChunk(state, grid, sources, bytes, version)) << "version " << version;
    return bytes;
}

/// Three loops: one stored whole, one silent (no buffers at all), one in
/// three pieces (two touching, the last ending at the allocation's end).
struct ThreeLoops
{
    LoopBuffers whole{3, {{0, 3}}, 1};
    // The touching pair {0,2},{2,1} and the range {7,3}, whose end at 10 equals the allocation,
    // sit at the edges of the range rule.
    LoopBuffers pieces{10, {{0, 2}, {2, 1}, {7, 3}}, 2};
    std::vector<LoopDumpSource> sources;

    ThreeLoops()
    {
        // The middle loop's null buffers and empty ranges make it silent. Version 3 reads every
        // loop's buffers, so it cannot encode this loop.
        sources = {
            whole.source({3, 48000, 44100, 1, 2, 0, 3, 2, 1}),
            {LoopDumpHeader{96000, 48000, 48000, 0, 48000, 0, 48000, 4, 0}, nullptr, nullptr, {}},
            pieces.source({10, 96000, 48000, 2, 9, 0, 10, 16, 1})};
    }
};

TEST(StateChunkCodec, RoundTripKeepsTextsHeadersAndOnlyTheStoredRanges)
{
    ThreeLoops loops;
    const std::string_view state = "{\"a\": 1}";
    // The destination is allocated before the heap counter starts, so only allocations made inside
    // encodeStateChunk are counted.
    std::vector<std::uint8_t> bytes(*encodedStateChunkSize(state, "", loops.sources));
    {
        test::ScopedHeapTraffic heap;
        ASSERT_TRUE(encodeStateChunk(state, "", loops.sources, bytes));
        EXPECT_EQ(heap.allocations(), 0u)
            << "a save runs beside the audio: the encoder never allocates";
    }
    ASSERT_EQ(std::memcmp(bytes.data(), "VESKSTV2", 8), 0);
    // Offset 8 is the low byte of the little-endian version field that follows the 8-byte magic.
    EXPECT_EQ(bytes[8], 4) << "version 4 is written";

    const auto decoded = decodeStateChunk(bytes);
    // The view gives each loop's stored ranges without expanding them. Decoding gives the full
    // interleaved samples with silence filled in. Both must accept the same bytes.
    const auto view = viewStateChunk(bytes);
    ASSERT_TRUE(decoded.has_value() && view.has_value());
    EXPECT_EQ(decoded->version, 4);
    EXPECT_EQ(decoded->stateJson, state);
    EXPECT_EQ(decoded->gridJson, "");
    ASSERT_EQ(decoded->loops.size(), 3u);
    for (std::size_t l = 0; l < 3; ++l)
    {
        const std::string what = "loop " + std::to_string(l);
        const LoopDumpSource& source = loops.sources[l];
        expectSameHeader(decoded->loops[l].header, source.header, what);
        EXPECT_EQ(decoded->loops[l].samples, expectedSamples(source, 4)) << what;
        ASSERT_EQ(view->loops[l].ranges.size(), source.ranges.size()) << what;
        for (std::size_t r = 0; r < source.ranges.size(); ++r)
        {
            EXPECT_EQ(view->loops[l].ranges[r].start, source.ranges[r].start) << what;
            EXPECT_EQ(view->loops[l].ranges[r].count, source.ranges[r].count) << what;
        }
    }
}

TEST(StateChunkCodec, SilentLoopsCostOnlyTheirFixedFields)
{
    // A fresh instance: 80 s buffers at 48 kHz with nothing recorded.
    constexpr std::int64_t allocated = 80 * 48000;
    const std::vector<LoopDumpSource> sources(
        3, LoopDumpSource{LoopDumpHeader{allocated, 48000, 48000, 0, allocated, 0, 0, 1, 0},
                          nullptr,
                          nullptr,
                          {}});
    const auto size = encodedStateChunkSize("{}", "{}", sources);
    ASSERT_TRUE(size.has_value());
    // Magic, version, two texts of 2 bytes with their lengths, loop count,
    // then per loop 8 int32 fields, the playing byte and a range count.
    EXPECT_EQ(*size, 8u + 4 + (4 + 2) + (4 + 2) + 4 + 3 * (8 * 4 + 1 + 4));
    std::vector<std::uint8_t> bytes(*size);
    ASSERT_TRUE(encodeStateChunk("{}", "{}", sources, bytes));
    const auto view = viewStateChunk(bytes);
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->loops.size(), 3u);
    for (const LoopDumpView& loop : view->loops)
    {
        EXPECT_EQ(loop.header.frameCount, allocated);
        // A silent loop keeps its allocated length but stores no range at all.
        EXPECT_TRUE(loop.ranges.empty());
    }
}

TEST(StateChunkCodec, EveryVersionRoundTripsWhatItStores)
{
    // The same loop in each version, with one stored frame of five: before
    // version 4 the dump is the whole buffer (the ranges are not written).
    const LoopBuffers buffers(5, {{1, 1}}, 3);
    const std::vector<LoopDumpSource> sources{buffers.source({5, 48000, 44100, 1, 4, 0, 5, 9, 1})};
    struct Case
    {
        std::int32_t version;
        std::int64_t loopNumber; ///< as read back
        std::vector<FrameRange> ranges;
    };
    // Version 2 has no loop number, so 9 reads back as 0. Before version 4, the view reports one
    // range over the whole 5-frame buffer, while version 4 keeps only {1,1}. Decoding it gives
    // frame 1's samples and zeros elsewhere.
    for (const Case& c : {Case{2, 0, {{0, 5}}}, Case{3, 9, {{0, 5}}}, Case{4, 9, {{1, 1}}}})
    {
        const std::string what = "version " + std::to_string(c.version);
        const auto bytes = encode(sources, c.version);
        EXPECT_EQ(bytes[8], c.version) << what;
        const auto decoded = decodeStateChunk(bytes);
        const auto view = viewStateChunk(bytes);
        ASSERT_TRUE(decoded.has_value() && view.has_value()) << what;
        EXPECT_EQ(decoded->version, c.version) << what;
        ASSERT_EQ(decoded->loops.size(), 1u) << what;
        LoopDumpHeader header = sources[0].header;
        header.loopNumber = c.loopNumber;
        expectSameHeader(decoded->loops[0].header, header, what);
        EXPECT_EQ(decoded->loops[0].samples, expectedSamples(sources[0], c.version)) << what;
        std::vector<FrameRange> ranges;
        for (const StoredRangeView& r : view->loops[0].ranges)
            ranges.push_back({r.start, r.count});
        EXPECT_EQ(ranges, c.ranges) << what;
    }
    // Versions 1 and 5 fall outside those the size function accepts.
    EXPECT_FALSE(encodedStateChunkSize("", "", sources, 1).has_value()) << "version 1";
    EXPECT_FALSE(encodedStateChunkSize("", "", sources, 5).has_value()) << "version 5";
}

TEST(StateChunkCodec, VersionTwoDumpsHaveNoLoopNumber)
{
    // Hand-built version 2 chunk: empty texts, one dump of one frame.
    ChunkBytes chunk(2, "", "");
    // This is the loop count. The seven int32 fields that follow form a version 2 dump header,
    // with no loop-number field, then the playing byte and one frame's left and right floats.
    chunk.int32(1);
    for (std::int32_t field : {1, 48000, 48000, 0, 1, 0, 1})
        chunk.int32(field);
    chunk.bytes.push_back(0);
    chunk.float32(0.25);
    chunk.float32(-0.5);

    const auto decoded = decodeStateChunk(chunk.bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->version, 2);
    ASSERT_EQ(decoded->loops.size(), 1u);
    // A version 2 dump decodes with loop number 0.
    EXPECT_EQ(decoded->loops[0].header.loopNumber, 0);
    EXPECT_EQ(decoded->loops[0].samples, (std::vector<float>{0.25f, -0.5f}));
}

/// The buffers every range-rule case reads from: 8 frames.
constexpr std::int64_t ruleFrames = 8;
const std::array<double, ruleFrames> ruleLeft{0.5, 0.25, -0.125, 1.0, -1.0, 0.75, 0.375, -0.625};
const std::array<double, ruleFrames> ruleRight{-0.5, 0.125, 0.0625, -0.25, 2.0, -0.75, 0.5, 0.875};

/// One version 4 dump written by hand. `declaredRangeCount` stores a range
/// count other than the number of ranges; a range's samples come from the
/// rule buffers (any frame outside them reads frame 0), at most 16 frames.
struct HandDump
{
    // These defaults make a valid dump of the whole 8-frame rule buffer. Each case overrides only
    // what it breaks.
    std::int64_t allocated = ruleFrames;
    std::uint8_t playing = 1;
    std::vector<FrameRange> ranges;
    std::optional<std::int64_t> declaredRangeCount;

    LoopDumpHeader header() const { return {allocated, 48000, 44100, 1, 6, 0, 7, 3, playing}; }
};

// `droppedTail` cuts that many bytes off the end to make a truncated chunk. Capping each range's
// written samples at 16 frames keeps huge invalid counts, such as 2147483647, from building huge
// byte vectors, while the stored count still says what the decoder must refuse.
std::vector<std::uint8_t> handBuiltV4(const HandDump& dump, std::size_t droppedTail = 0)
{
    ChunkBytes chunk(4, "{}", "");
    chunk.int32(1);
    const LoopDumpHeader h = dump.header();
    for (std::int64_t field :
         {h.frameCount, h.sampleRate, h.sourceSampleRate, h.loopStartFrame, h.loopEndFrame,
          h.recordedStartFrame, h.recordedEndFrame, h.loopNumber})
        chunk.int32(field);
    chunk.bytes.push_back(h.playing);
    chunk.int32(dump.declaredRangeCount.value_or(static_cast<std::int64_t>(dump.ranges.size())));
    for (const FrameRange& r : dump.ranges)
    {
        chunk.int32(r.start);
        chunk.int32(r.count);
        for (std::int64_t i = 0; i < std::min<std::int64_t>(r.count, 16); ++i)
        {
            const std::int64_t f = r.start + i;
            // Frames outside 0 to 7 read frame 0's samples. Only invalid ranges reach them, and
            // the decoder must refuse those anyway.
            const auto at = static_cast<std::size_t>(f >= 0 && f < ruleFrames ? f : 0);
            chunk.float32(ruleLeft[at]);
            chunk.float32(ruleRight[at]);
        }
    }
    chunk.bytes.resize(chunk.bytes.size() - droppedTail);
    return chunk.bytes;
}

// For each case, the decoder (view) and the size function must agree on validity. Valid cases must
// also encode to exactly the hand-built bytes. For example, {2,3},{7,1} passes because the ranges
// ascend, leave a gap and end at 8, the allocation. {6,3} ends at 9 and fails.
TEST(StateChunkCodec, EncoderAndDecoderApplyTheSameRangeRule)
{
    struct Case
    {
        const char* what;
        std::vector<FrameRange> ranges;
        bool valid;
    };
    const std::vector<Case> cases{
        {"no ranges: silence", {}, true},
        {"the whole allocation", {{0, 8}}, true},
        {"touching ranges", {{0, 1}, {1, 2}}, true},
        {"a gap, then the last frame", {{2, 3}, {7, 1}}, true},
        {"out of order", {{4, 1}, {1, 1}}, false},
        {"overlapping", {{0, 3}, {2, 2}}, false},
        {"the same range twice", {{3, 1}, {3, 1}}, false},
        {"past the allocation", {{6, 3}}, false},
        {"starting at the allocation's end", {{8, 1}}, false},
        {"count 0", {{1, 0}}, false},
        {"negative count", {{1, -2}}, false},
        {"negative start", {{-1, 2}}, false},
        {"start at the 32-bit limit", {{2147483647, 1}}, false},
        {"count at the 32-bit limit", {{1, 2147483647}}, false},
        {"a valid range, then a bad one", {{0, 2}, {1, 0}}, false},
    };
    for (const Case& c : cases)
    {
        const HandDump dump{ruleFrames, 1, c.ranges, std::nullopt};
        const auto handBytes = handBuiltV4(dump);

        const auto view = viewStateChunk(handBytes);
        EXPECT_EQ(view.has_value(), c.valid) << "decoder: " << c.what;
        const std::vector<LoopDumpSource> sources{
            {dump.header(), ruleLeft.data(), ruleRight.data(), c.ranges}};
        const auto size = encodedStateChunkSize("{}", "", sources);
        EXPECT_EQ(size.has_value(), c.valid) << "encoder: " << c.what;
        if (!c.valid)
        {
            // Whatever the size function says, encode itself refuses too.
            std::vector<std::uint8_t> bytes(handBytes.size());
            EXPECT_FALSE(encodeStateChunk("{}", "", sources, bytes)) << "encoder: " << c.what;
            continue;
        }
        ASSERT_TRUE(view && size) << c.what;
        ASSERT_EQ(view->loops.size(), 1u);
        std::vector<FrameRange> read;
        for (const StoredRangeView& r : view->loops[0].ranges)
            read.push_back({r.start, r.count});
        EXPECT_EQ(read, c.ranges) << c.what;
        std::vector<std::uint8_t> bytes(*size);
        ASSERT_TRUE(encodeStateChunk("{}", "", sources, bytes)) << c.what;
        // Byte-for-byte equality shows the encoder writes the layout the decoder reads, range
        // counts and samples included.
        EXPECT_EQ(bytes, handBytes) << "the encoder writes the layout as read: " << c.what;
    }
}

TEST(StateChunkCodec, BrokenVersionFourDumpsAreRefusedWhole)
{
    const std::vector<FrameRange> two{{1, 2}, {5, 3}};
    struct Case
    {
        const char* what;
        HandDump dump;
        // This is the number of bytes cut from the end of the chunk.
        std::size_t droppedTail;
    };
    // The last range {5,3} takes 8 header bytes and 3 * 8 sample bytes. Dropping 4 cuts its final
    // right sample, 24 leaves its header alone, and 26 also cuts its count in half. With no
    // ranges, dropping 4 removes the range count itself.
    const std::vector<Case> cases{
        {"allocated length 0", {0, 1, {}, std::nullopt}, 0},
        {"negative allocated length", {-8, 1, {}, std::nullopt}, 0},
        {"playing byte 2", {ruleFrames, 2, two, std::nullopt}, 0},
        {"negative range count", {ruleFrames, 1, two, -1}, 0},
        {"one range more than stored", {ruleFrames, 1, two, 3}, 0},
        {"range count beyond the bytes", {ruleFrames, 1, two, 1000}, 0},
        {"the largest range count", {ruleFrames, 1, two, 2147483647}, 0},
        {"last range's samples cut short", {ruleFrames, 1, two, std::nullopt}, 4},
        {"last range without its samples", {ruleFrames, 1, two, std::nullopt}, 3 * 8},
        {"last range's header cut short", {ruleFrames, 1, two, std::nullopt}, 3 * 8 + 2},
        {"no range count", {ruleFrames, 1, {}, std::nullopt}, 4},
    };
    // Every case breaks this one accepted dump, so each refusal has one cause.
    EXPECT_TRUE(viewStateChunk(handBuiltV4({ruleFrames, 1, two, std::nullopt})).has_value())
        << "the dump every case breaks";
    for (const Case& c : cases)
    {
        const auto bytes = handBuiltV4(c.dump, c.droppedTail);
        EXPECT_FALSE(viewStateChunk(bytes).has_value()) << c.what;
        EXPECT_FALSE(decodeStateChunk(bytes).has_value()) << c.what;
    }
}

TEST(StateChunkCodec, EveryTruncationAndEachCorruptionIsRejectedWhole)
{
    ThreeLoops loops;
    for (const std::int32_t version : {3, 4})
    {
        // Version 3 cannot hold the silent loop without its buffers.
        const std::span<const LoopDumpSource> sources(loops.sources.data(), version == 4 ? 3 : 1);
        const auto good = encode(sources, version);
        // Every prefix shorter than the whole chunk, length 0 included, must fail rather than
        // decode part of it.
        for (std::size_t length = 0; length < good.size(); ++length)
            EXPECT_FALSE(decodeStateChunk(std::span(good.data(), length)).has_value())
                << "version " << version << " prefix " << length;
    }

    // Fields of a version 3 chunk of one 3-frame loop.
    const auto good = encode(std::span(loops.sources.data(), 1), 3);
    const std::size_t stateLength = 20; // {"schemaVersion": 2}
    // The layout is magic 8, version 4, state length 4, state 20, grid length 4 and grid "{}" 2,
    // so the loop count sits at 42 and the first dump at 46.
    const std::size_t countAt = 8 + 4 + 4 + stateLength + 4 + 2;
    const std::size_t firstDump = countAt + 4;
    struct Corruption
    {
        const char* what;
        std::size_t at;
        std::int32_t value;
    };
    // "More frames than stored" claims 4 frames where only 3 frames' samples follow.
    for (const Corruption& c :
         {Corruption{"version 5", 8, 5}, Corruption{"version 1", 8, 1},
          Corruption{"negative state length", 12, -1},
          Corruption{"state length past the end", 12, 1 << 30},
          Corruption{"loop count beyond the bytes", countAt, 1000000},
          Corruption{"negative loop count", countAt, -2}, Corruption{"zero frames", firstDump, 0},
          Corruption{"negative frames", firstDump, -3},
          Corruption{"more frames than stored", firstDump, 4}})
    {
        auto bad = good;
        putInt32(bad, c.at, c.value);
        EXPECT_FALSE(decodeStateChunk(bad).has_value()) << c.what;
    }

    auto badPlaying = good;
    // The playing byte follows the dump's eight int32 fields, at 46 + 32 = 78.
    badPlaying[firstDump + 8 * 4] = 2;
    EXPECT_FALSE(decodeStateChunk(badPlaying).has_value()) << "a playing byte of 2";
    auto badMagic = good;
    badMagic[0] = 'X';
    EXPECT_FALSE(decodeStateChunk(badMagic).has_value());
}

TEST(StateChunkCodec, RandomCorruptionNeverCrashesOrHalfDecodes)
{
    ThreeLoops loops;
    // Without the 96000-frame silent loop, so that a corrupted allocated
    // length stays small enough to decode quickly.
    const std::vector<LoopDumpSource> sources{loops.sources[0], loops.sources[2]};
    const auto good = encode(sources, 4);
    std::mt19937 random(1234);
    // The fixed seed makes any failing round repeatable.
    for (int round = 0; round < 2000; ++round)
    {
        auto bytes = good;
        // One to four random bytes get random values, which can match the old ones.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        const auto view = viewStateChunk(bytes);
        if (!view)
            continue;
        // A flipped allocated length can ask for gigabytes of silence:
        // decode only what a test can afford (2^16 frames, 512 KB of floats).
        std::int64_t frames = 0;
        for (const LoopDumpView& loop : view->loops)
            frames += loop.header.frameCount;
        if (frames > (1 << 16))
            continue;
        // Whatever the view accepts, decoding must accept too, with exactly two samples per
        // allocated frame and never a partial result.
        const auto decoded = decodeStateChunk(bytes);
        ASSERT_TRUE(decoded.has_value()) << "round " << round;
        for (const auto& dump : decoded->loops)
            EXPECT_EQ(dump.samples.size(), static_cast<std::size_t>(dump.header.frameCount) * 2u);
    }
}

TEST(StateChunkCodec, EncoderRefusesFieldsOutsideTheFormat)
{
    ThreeLoops loops;
    const std::string state = "{}";
    auto size = encodedStateChunkSize(state, "", loops.sources);
    ASSERT_TRUE(size.has_value());
    std::vector<std::uint8_t> bytes(*size);

    // Each change is undone before the next, so each refusal has a single cause. The last encode
    // shows the restored sources are accepted again.
    auto& first = loops.sources[0];
    first.header.playing = 2;
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, bytes)) << "playing 2";
    first.header.playing = 1;
    // 2^31 is one above the largest int32.
    first.header.recordedEndFrame = std::int64_t{1} << 31;
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, bytes)) << "a field above 2^31 - 1";
    first.header.recordedEndFrame = 3;
    // The first loop still stores {0,3}, but now has no left buffer to read it from.
    first.left = nullptr;
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, bytes)) << "no buffer for its ranges";
    first.left = loops.whole.left.data();
    // A silent loop must still have a positive allocated length.
    loops.sources[1].header.frameCount = 0;
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, bytes)) << "a silent loop of 0 frames";
    loops.sources[1].header.frameCount = 96000;
    // The destination must be exactly the encoded size, so one byte short is refused.
    EXPECT_FALSE(
        encodeStateChunk(state, "", loops.sources, std::span(bytes.data(), bytes.size() - 1)))
        << "destination of the wrong size";
    std::vector<std::uint8_t> versionThree(*encodedStateChunkSize(state, "", loops.sources, 3));
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, versionThree, 3))
        << "version 3 reads every loop's buffers, and the silent loop has none";
    EXPECT_TRUE(encodeStateChunk(state, "", loops.sources, bytes));
}

} // namespace
} // namespace vesk
