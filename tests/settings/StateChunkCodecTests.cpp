// The state chunk container: round trip, version 2 dumps, and the
// all-or-nothing decoder against truncated and corrupted bytes.
#include "StateChunkCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace vesk
{
namespace
{

struct TwoLoops
{
    std::vector<double> left1{0.5, -0.25, 0.125}, right1{-1.0, 0.75, 1.0 / 3.0};
    std::vector<double> left2{0.0, 0.1}, right2{0.2, 0.3};
    std::vector<LoopDumpSource> sources;

    TwoLoops()
    {
        LoopDumpHeader a{3, 48000, 44100, 1, 2, 0, 3, 2, 1};
        LoopDumpHeader b{2, 48000, 48000, 0, 2, 0, 2, 5, 0};
        sources = {{a, left1.data(), right1.data()}, {b, left2.data(), right2.data()}};
    }

    std::vector<std::uint8_t> encode(std::string_view state = "{\"schemaVersion\": 2}",
                                     std::string_view grid = "{}")
    {
        const auto size = encodedStateChunkSize(state, grid, sources);
        EXPECT_TRUE(size.has_value());
        std::vector<std::uint8_t> bytes(*size);
        EXPECT_TRUE(encodeStateChunk(state, grid, sources, bytes));
        return bytes;
    }
};

void putInt32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(StateChunkCodec, RoundTripKeepsTextsHeadersAndFloatSamples)
{
    TwoLoops loops;
    const auto bytes = loops.encode("{\"a\": 1}", "");
    ASSERT_EQ(std::memcmp(bytes.data(), "VESKSTV2", 8), 0);
    EXPECT_EQ(bytes[8], 3) << "version 3 is written";

    const auto decoded = decodeStateChunk(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->version, 3);
    EXPECT_EQ(decoded->stateJson, "{\"a\": 1}");
    EXPECT_EQ(decoded->gridJson, "");
    ASSERT_EQ(decoded->loops.size(), 2u);
    const auto& first = decoded->loops[0];
    EXPECT_EQ(first.header.frameCount, 3);
    EXPECT_EQ(first.header.sourceSampleRate, 44100);
    EXPECT_EQ(first.header.loopNumber, 2);
    EXPECT_EQ(first.header.playing, 1);
    ASSERT_EQ(first.samples.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(first.samples[2 * i], static_cast<float>(loops.left1[i]));
        EXPECT_EQ(first.samples[2 * i + 1], static_cast<float>(loops.right1[i]));
    }
    EXPECT_EQ(decoded->loops[1].header.loopNumber, 5);
}

TEST(StateChunkCodec, VersionTwoDumpsHaveNoLoopNumber)
{
    // Hand-built version 2 chunk: empty texts, one dump of one frame.
    std::vector<std::uint8_t> bytes{'V', 'E', 'S', 'K', 'S', 'T', 'V', '2'};
    auto int32 = [&](std::int32_t v) {
        bytes.resize(bytes.size() + 4);
        putInt32(bytes, bytes.size() - 4, v);
    };
    int32(2);
    int32(0);
    int32(0);
    int32(1);
    for (std::int32_t field : {1, 48000, 48000, 0, 1, 0, 1})
        int32(field);
    bytes.push_back(0);
    const float samples[2] = {0.25f, -0.5f};
    bytes.resize(bytes.size() + 8);
    std::memcpy(bytes.data() + bytes.size() - 8, samples, 8);

    const auto decoded = decodeStateChunk(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->version, 2);
    ASSERT_EQ(decoded->loops.size(), 1u);
    EXPECT_EQ(decoded->loops[0].header.loopNumber, 0);
    EXPECT_EQ(decoded->loops[0].samples[1], -0.5f);
}

TEST(StateChunkCodec, EveryTruncationAndEachCorruptionIsRejectedWhole)
{
    TwoLoops loops;
    const auto good = loops.encode();
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(decodeStateChunk(std::span(good.data(), length)).has_value()) << "prefix " << length;

    const std::size_t stateLength = 20; // {"schemaVersion": 2}
    const std::size_t countAt = 8 + 4 + 4 + stateLength + 4 + 2;
    const std::size_t firstDump = countAt + 4;
    struct Corruption
    {
        const char* what;
        std::size_t at;
        std::int32_t value;
    };
    for (const Corruption& c : {Corruption{"version 4", 8, 4}, Corruption{"version 1", 8, 1},
                                Corruption{"negative state length", 12, -1},
                                Corruption{"state length past the end", 12, 1 << 30},
                                Corruption{"loop count beyond the bytes", countAt, 1000000},
                                Corruption{"negative loop count", countAt, -2},
                                Corruption{"zero frames", firstDump, 0},
                                Corruption{"negative frames", firstDump, -3},
                                Corruption{"more frames than stored", firstDump, 4}})
    {
        auto bad = good;
        putInt32(bad, c.at, c.value);
        EXPECT_FALSE(decodeStateChunk(bad).has_value()) << c.what;
    }

    auto badPlaying = good;
    badPlaying[firstDump + 8 * 4] = 2;
    EXPECT_FALSE(decodeStateChunk(badPlaying).has_value()) << "a playing byte of 2";
    auto badMagic = good;
    badMagic[0] = 'X';
    EXPECT_FALSE(decodeStateChunk(badMagic).has_value());
}

TEST(StateChunkCodec, RandomCorruptionNeverCrashesOrHalfDecodes)
{
    TwoLoops loops;
    const auto good = loops.encode();
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; ++round)
    {
        auto bytes = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        const auto decoded = decodeStateChunk(bytes);
        if (decoded)
        {
            for (const auto& dump : decoded->loops)
                EXPECT_EQ(dump.samples.size(), static_cast<std::size_t>(dump.header.frameCount) * 2u);
        }
    }
}

TEST(StateChunkCodec, EncoderRefusesFieldsOutsideTheFormat)
{
    TwoLoops loops;
    const std::string state = "{}";
    auto size = encodedStateChunkSize(state, "", loops.sources);
    ASSERT_TRUE(size.has_value());
    std::vector<std::uint8_t> bytes(*size);

    loops.sources[0].header.playing = 2;
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, bytes));
    loops.sources[0].header.playing = 1;
    loops.sources[1].header.recordedEndFrame = std::int64_t{1} << 31;
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, bytes));
    loops.sources[1].header.recordedEndFrame = 2;
    loops.sources[1].left = nullptr;
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, bytes));
    loops.sources[1].left = loops.left2.data();
    EXPECT_FALSE(encodeStateChunk(state, "", loops.sources, std::span(bytes.data(), bytes.size() - 1)))
        << "destination of the wrong size";
    EXPECT_TRUE(encodeStateChunk(state, "", loops.sources, bytes));
}

} // namespace
} // namespace vesk
