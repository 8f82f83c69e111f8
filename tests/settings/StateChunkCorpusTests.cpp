// The decoder's regression corpus (also the fuzzer's seed corpus): files
// named "valid-*" decode, files named "bad-*" are refused whole, and the
// encoder writes the valid files of each version byte for byte (they were
// written by hand, so the encoder is held to the layout, not to itself).
#include "StateChunkCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vesk
{
namespace
{

std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StateChunkCorpus, EveryFileDecodesWholeOrNotAtAll)
{
    const std::filesystem::path corpus = VESK_STATE_CORPUS_DIR;
    int valid = 0;
    int bad = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus))
    {
        const auto bytes = readFile(file.path());
        const auto decoded = decodeStateChunk(bytes);
        const std::string name = file.path().filename().string();
        if (name.rfind("valid-", 0) == 0)
        {
            ++valid;
            ASSERT_TRUE(decoded.has_value()) << name;
            for (const auto& dump : decoded->loops)
                EXPECT_EQ(dump.samples.size(),
                          static_cast<std::size_t>(dump.header.frameCount) * 2u)
                    << name;
        }
        else
        {
            ++bad;
            EXPECT_FALSE(decoded.has_value()) << name;
        }
    }
    EXPECT_GT(valid, 0) << "corpus missing: " << corpus;
    EXPECT_GT(bad, 0) << "corpus missing: " << corpus;
}

TEST(StateChunkCorpus, EncoderWritesTheValidFileOfEachVersion)
{
    // The one-loop files: two frames of (0.5, -0.5), (0.25, -0.25).
    const double oneLeft[] = {0.5, 0.25};
    const double oneRight[] = {-0.5, -0.25};
    const LoopDumpSource oneLoop{{2, 48000, 48000, 0, 2, 0, 2, 1, 1}, oneLeft, oneRight, {}};

    // The version 4 file: a silent 2 s loop, then a 16-frame loop storing
    // frames 2..4 and 10..13 (frames outside them hold audio that must not
    // be written).
    std::vector<double> left(16, 0.9), right(16, -0.9);
    const double stored[][3] = {{2, 0.5, -0.5},       {3, 0.25, -0.25},  {4, 0.125, -0.125},
                                {10, 0.75, 1.0},      {11, -0.75, -1.0}, {12, 0.375, 0.0625},
                                {13, -0.375, -0.0625}};
    for (const auto& s : stored)
    {
        left[static_cast<std::size_t>(s[0])] = s[1];
        right[static_cast<std::size_t>(s[0])] = s[2];
    }
    const FrameRange ranges[] = {{2, 3}, {10, 4}};
    const std::vector<LoopDumpSource> twoLoops{
        {{96000, 48000, 48000, 0, 96000, 0, 0, 1, 0}, nullptr, nullptr, {}},
        {{16, 48000, 44100, 2, 14, 2, 14, 3, 1}, left.data(), right.data(), ranges}};

    struct Case
    {
        const char* file;
        std::int32_t version;
        std::span<const LoopDumpSource> loops;
    };
    const Case cases[] = {{"valid-v2-one-loop.bin", 2, {&oneLoop, 1}},
                          {"valid-v3-one-loop.bin", 3, {&oneLoop, 1}},
                          {"valid-v4-two-loops.bin", 4, twoLoops}};
    const std::filesystem::path corpus = VESK_STATE_CORPUS_DIR;
    for (const Case& c : cases)
    {
        const std::string_view state = "{\"schemaVersion\": 2}";
        const auto size = encodedStateChunkSize(state, "{}", c.loops, c.version);
        ASSERT_TRUE(size.has_value()) << c.file;
        std::vector<std::uint8_t> bytes(*size);
        ASSERT_TRUE(encodeStateChunk(state, "{}", c.loops, bytes, c.version)) << c.file;
        EXPECT_EQ(bytes, readFile(corpus / c.file)) << c.file;
    }
}

} // namespace
} // namespace vesk
