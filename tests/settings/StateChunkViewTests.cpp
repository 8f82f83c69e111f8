// Reading a state chunk in place and moving its samples into loop buffers:
// the view accepts and refuses exactly what the decoder does and points at
// the same bytes with its ranges in order, and the vectorised float-to-double
// split gives the same bits as a plain cast at every length and alignment.
#include "StateChunkCodec.h"
#include "StateChunkSamples.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

namespace vesk
{
namespace
{

/// Two loops in `version`: in version 4 the first is stored whole and the
/// second in two pieces with a gap; before it both are whole.
std::vector<std::uint8_t> twoLoopChunk(std::int32_t version)
{
    static const std::vector<double> left1{0.5, -0.25, 0.125}, right1{-1.0, 0.75, 1.0 / 3.0};
    static const std::vector<double> left2{0.0, 0.1, 0.2, 0.3, 0.4, 0.5},
        right2{0.6, 0.7, 0.8, 0.9, 1.0, 1.1};
    static const FrameRange whole[] = {{0, 3}};
    static const FrameRange pieces[] = {{1, 2}, {4, 1}};
    const std::vector<LoopDumpSource> sources{
        {LoopDumpHeader{3, 48000, 44100, 1, 2, 0, 3, 2, 1}, left1.data(), right1.data(), whole},
        {LoopDumpHeader{6, 48000, 48000, 0, 2, 0, 2, 5, 0}, left2.data(), right2.data(), pieces}};
    const std::string_view state = "{\"schemaVersion\": 2}";
    std::vector<std::uint8_t> bytes(*encodedStateChunkSize(state, "{}", sources, version));
    EXPECT_TRUE(encodeStateChunk(state, "{}", sources, bytes, version));
    return bytes;
}

float floatAt(const std::uint8_t* p)
{
    float value = 0.0f;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

/// The view and the decoder agree: both refuse, or both accept with the same
/// texts and headers; the view's ranges ascend without overlap inside the
/// allocation and point into `bytes`, the decoder holds their samples there
/// and silence everywhere else.
void expectViewMatchesDecode(std::span<const std::uint8_t> bytes, const std::string& what)
{
    const auto view = viewStateChunk(bytes);
    const auto decoded = decodeStateChunk(bytes);
    ASSERT_EQ(view.has_value(), decoded.has_value()) << what;
    if (!view)
        return;
    EXPECT_EQ(view->version, decoded->version) << what;
    EXPECT_EQ(view->stateJson, decoded->stateJson) << what;
    EXPECT_EQ(view->gridJson, decoded->gridJson) << what;
    ASSERT_EQ(view->loops.size(), decoded->loops.size()) << what;
    const std::uint8_t* end = bytes.data() + bytes.size();
    for (std::size_t l = 0; l < view->loops.size(); ++l)
    {
        const LoopDumpView& v = view->loops[l];
        const DecodedLoopDump& d = decoded->loops[l];
        const std::string where = what + ": loop " + std::to_string(l);
        EXPECT_EQ(v.header.frameCount, d.header.frameCount) << where;
        EXPECT_EQ(v.header.loopNumber, d.header.loopNumber) << where;
        EXPECT_EQ(v.header.playing, d.header.playing) << where;
        EXPECT_EQ(v.header.recordedEndFrame, d.header.recordedEndFrame) << where;
        const auto frames = static_cast<std::size_t>(v.header.frameCount);
        ASSERT_EQ(d.samples.size(), frames * 2) << where;
        // Which decoded samples a range covers; the rest must be silence.
        std::vector<bool> stored(frames * 2, false);
        std::int64_t previousEnd = 0;
        for (const StoredRangeView& r : v.ranges)
        {
            ASSERT_TRUE(r.count >= 1 && r.start >= previousEnd &&
                        r.start + r.count <= v.header.frameCount)
                << where << ": range " << r.start << "+" << r.count << " after " << previousEnd;
            previousEnd = r.start + r.count;
            const auto count = static_cast<std::size_t>(r.count) * 2;
            ASSERT_TRUE(r.samples >= bytes.data() && r.samples + 4 * count <= end) << where;
            const auto first = static_cast<std::size_t>(r.start) * 2;
            for (std::size_t i = 0; i < count; ++i)
            {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(floatAt(r.samples + 4 * i)),
                          std::bit_cast<std::uint32_t>(d.samples[first + i]))
                    << where << " sample " << first + i;
                stored[first + i] = true;
            }
        }
        for (std::size_t i = 0; i < stored.size(); ++i)
        {
            if (!stored[i])
            {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(d.samples[i]), 0u)
                    << where << ": sample " << i << " outside the ranges";
            }
        }
    }
}

TEST(StateChunkView, RefusesAndAcceptsExactlyWhatTheDecoderDoes)
{
    // The regression corpus: "valid-*" accepted, "bad-*" refused.
    const std::filesystem::path corpus = VESK_STATE_CORPUS_DIR;
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus))
    {
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        const std::string name = file.path().filename().string();
        EXPECT_EQ(viewStateChunk(bytes).has_value(), name.rfind("valid-", 0) == 0) << name;
        expectViewMatchesDecode(bytes, name);
        ++files;
    }
    EXPECT_GT(files, 0) << "corpus missing: " << corpus;

    // Every prefix of a good chunk, and random corruption of it.
    std::mt19937 random(4321);
    for (const std::int32_t version : {3, 4})
    {
        const std::string what = "version " + std::to_string(version);
        const auto good = twoLoopChunk(version);
        for (std::size_t length = 0; length <= good.size(); ++length)
            expectViewMatchesDecode(std::span(good.data(), length),
                                    what + " prefix " + std::to_string(length));
        EXPECT_TRUE(viewStateChunk(good).has_value()) << what;
        for (int round = 0; round < 2000; ++round)
        {
            auto bytes = good;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f)
                bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
            // A flipped allocated length can ask for gigabytes of silence:
            // compare with the decoder only where a test can afford it
            // (2^16 frames, 512 KB of floats).
            const auto view = viewStateChunk(bytes);
            std::int64_t frames = 0;
            if (view)
                for (const LoopDumpView& loop : view->loops)
                    frames += loop.header.frameCount;
            if (frames <= (1 << 16))
                expectViewMatchesDecode(bytes, what + " corruption round " + std::to_string(round));
        }
    }
}

/// Source floats as little-endian bytes: random bit patterns (NaNs with
/// payloads, infinities, subnormals, both zeros included by chance and
/// added on purpose at the start).
std::vector<std::uint8_t> randomFloatBytes(std::size_t floats, std::mt19937& random)
{
    std::vector<std::uint8_t> bytes(floats * 4);
    const std::uint32_t specials[] = {0x00000000u, 0x80000000u, 0x7f800000u,
                                      0xff800000u, 0x7fc00001u, 0x7f800001u /* signalling NaN */,
                                      0x00000001u, 0x807fffffu, 0x3f800000u,
                                      0xbf7fffffu};
    for (std::size_t i = 0; i < floats; ++i)
    {
        const std::uint32_t bits =
            i < std::size(specials) ? specials[i] : static_cast<std::uint32_t>(random());
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

TEST(StateChunkSamples, SplitMatchesThePlainCastAtEveryLengthAndAlignment)
{
    std::mt19937 random(99);
    // Lengths around the vector widths and the switch to streaming stores.
    const std::size_t lengths[] = {
        0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 1001, (1u << 15) - 1, (1u << 15) + 3};
    struct Offsets
    {
        std::size_t source; ///< bytes past an aligned start
        std::size_t left;   ///< doubles past an aligned start
        std::size_t right;
    };
    const Offsets offsets[] = {{0, 0, 0}, {1, 0, 0}, {3, 1, 1}, {2, 0, 1}, {5, 1, 0}};
    for (const std::size_t frames : lengths)
    {
        const auto source = randomFloatBytes(frames * 2 + 2, random);
        for (const Offsets& o : offsets)
        {
            // Over-allocated so every offset fits, plus one guard sample.
            std::vector<std::uint8_t> in(frames * 8 + 16);
            std::memcpy(in.data() + o.source, source.data(), frames * 8);
            alignas(16) static double sentinel = -12345.0;
            std::vector<double> left(frames + 4, sentinel), right(frames + 4, sentinel);
            auto* l =
                reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(left.data()) + 15u) &
                                          ~std::uintptr_t{15}) +
                o.left;
            auto* r =
                reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(right.data()) + 15u) &
                                          ~std::uintptr_t{15}) +
                o.right;
            convertDumpSamples(in.data() + o.source, frames, l, r);

            const std::string where = "frames " + std::to_string(frames) + " offsets " +
                                      std::to_string(o.source) + "/" + std::to_string(o.left) +
                                      "/" + std::to_string(o.right);
            for (std::size_t i = 0; i < frames; ++i)
            {
                const double wantLeft = static_cast<double>(floatAt(source.data() + 8 * i));
                const double wantRight = static_cast<double>(floatAt(source.data() + 8 * i + 4));
                ASSERT_EQ(std::bit_cast<std::uint64_t>(l[i]),
                          std::bit_cast<std::uint64_t>(wantLeft))
                    << where << " left " << i;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(r[i]),
                          std::bit_cast<std::uint64_t>(wantRight))
                    << where << " right " << i;
            }
            EXPECT_EQ(l[frames], sentinel) << where << ": wrote past the left end";
            EXPECT_EQ(r[frames], sentinel) << where << ": wrote past the right end";
        }
    }
}

TEST(StateChunkSamples, ScalarReferenceIsTheLittleEndianFloatCast)
{
    // 0.5, -2.0, then the largest float: fixed bytes, not the code's output.
    const std::uint8_t bytes[] = {0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0xc0,
                                  0xff, 0xff, 0x7f, 0x7f, 0x01, 0x00, 0x00, 0x00};
    double left[2] = {};
    double right[2] = {};
    convertDumpSamplesScalar(bytes, 2, left, right);
    EXPECT_EQ(left[0], 0.5);
    EXPECT_EQ(right[0], -2.0);
    EXPECT_EQ(left[1], static_cast<double>(std::numeric_limits<float>::max()));
    EXPECT_EQ(right[1], static_cast<double>(std::numeric_limits<float>::denorm_min()));
}

} // namespace
} // namespace vesk
