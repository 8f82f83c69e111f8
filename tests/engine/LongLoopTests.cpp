// The longest loop a session holds at the highest rate: 80 s at 192 kHz
// (15,360,000 frames), recorded across its seam forward and at rate -4, then
// exported as a loop dump and read back from the files.
#include "EngineHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vesk::test
{
namespace
{

constexpr double rate = 192000.0;
constexpr std::uint32_t windowStart = 96000;        // 0.5 s
constexpr std::uint32_t windowLength = 80 * 192000; // 80 s
constexpr std::uint32_t windowEnd = windowStart + windowLength;
constexpr std::uint32_t preRollFrames = 3840; // the 20 ms record fade
constexpr std::uint32_t seamMargin = 19200;   // 0.1 s each side of a seam

double input(std::uint64_t t)
{
    return 0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(t) / rate);
}

struct WavReader
{
    std::ifstream in;
    explicit WavReader(const std::string& path) : in(path, std::ios::binary) {}
    std::uint32_t u32(std::streamoff at)
    {
        unsigned char b[4] = {};
        in.seekg(at);
        in.read(reinterpret_cast<char*>(b), 4);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    /// Left and right float of one frame of the data chunk.
    std::pair<float, float> frame(std::uint32_t index)
    {
        float lr[2] = {};
        in.seekg(44 + static_cast<std::streamoff>(index) * 8);
        in.read(reinterpret_cast<char*>(lr), 8);
        return {lr[0], lr[1]};
    }
};

TEST(LongLoop, EightySecondsAt192kHzRecordedAcrossBothSeamsExportsAndReadsBack)
{
    EngineHarness h{rate, 1024, 1};
    const VoiceHandle loop = h.addLoop(81.0, windowStart / rate, windowLength / rate);
    auto& tape = h.storage(loop);
    h.setInput(input);
    ASSERT_EQ(h.engine.setRecordFadeTime(loop, preRollFrames / rate), EngineStatus::ok);

    // Forward: from 0.05 s before the end to 0.05 s past the start.
    ASSERT_EQ(h.engine.jumpToSeconds(loop, (windowEnd - 9600) / rate), EngineStatus::ok);
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    const std::uint64_t forwardStart = h.engine.getSampleClock();
    h.run(19200);
    ASSERT_EQ(h.engine.getWrapCount(loop).value, 1u);
    ASSERT_EQ(h.engine.transport(loop, 5), EngineStatus::ok);
    h.run(preRollFrames + 4000);
    // Input t of the take lands 8 frames behind the head, which started 9,600
    // frames before the end: at end - 9,608 + t, wrapped into the window.
    for (std::uint32_t t = 2000; t < 9608; ++t)
        ASSERT_EQ(tape.left[windowEnd - 9608 + t], input(forwardStart + t))
            << "before the seam, take frame " << t;
    for (std::uint32_t k = 0; k < 9000; ++k)
        ASSERT_EQ(tape.left[windowStart + k], input(forwardStart + 9608 + k))
            << "after the seam, window frame " << k;
    for (std::uint32_t k = 0; k < preRollFrames; ++k)
        ASSERT_EQ(tape.left[windowEnd + k], tape.left[windowStart + k])
            << "pre-roll frame " << k << " beyond the window end";

    // Backward at rate -4: from 0.05 s after the start, across it, on from the end.
    const std::vector<double> before(tape.left.begin() + (windowEnd - seamMargin),
                                     tape.left.begin() + windowEnd);
    ASSERT_EQ(h.engine.setRate(loop, -4.0), EngineStatus::ok);
    ASSERT_EQ(h.engine.jumpToSeconds(loop, (windowStart + 9600) / rate), EngineStatus::ok);
    h.run(1024);
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    h.run(4800); // 19,200 tape frames: 9,600 before the seam and 9,600 after it
    ASSERT_EQ(h.engine.getWrapCount(loop).value, 2u);
    ASSERT_EQ(h.engine.transport(loop, 5), EngineStatus::ok);
    h.run(preRollFrames + 4000);
    std::size_t written = 0;
    for (std::uint32_t k = 0; k < 8000; ++k)
        written += tape.left[windowEnd - 1 - k] != before[seamMargin - 1 - k] ? 1 : 0;
    EXPECT_GT(written, 7900u) << "the reversed take goes on below the window end";
    for (std::uint32_t k = 1; k <= preRollFrames; ++k)
    {
        // The mirror before the start took the same update as the loop's last
        // frames: onto silence there, onto the forward take here.
        const double added = tape.left[windowEnd - k] - before[seamMargin - k];
        ASSERT_NEAR(tape.left[windowStart - k], added, 1e-12)
            << "reversed pre-roll frame " << k << " before the window start";
    }

    // Export and read back the seams.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("vesk-longloop-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    const std::string wav = (folder / "loop.wav").string();
    const std::string json = (folder / "loop.json").string();
    ASSERT_EQ(h.engine.exportSnapshot(loop, wav, json), EngineStatus::ok);
    const auto capacity = static_cast<std::uint32_t>(tape.left.size());
    EXPECT_EQ(std::filesystem::file_size(wav), 44u + 8ull * capacity);
    {
        WavReader reader(wav);
        EXPECT_EQ(reader.u32(4), 36u + 8u * capacity);
        EXPECT_EQ(reader.u32(24), 192000u);
        EXPECT_EQ(reader.u32(40), 8u * capacity);
        for (const std::uint32_t from : {windowStart - seamMargin, windowEnd - seamMargin})
        {
            for (std::uint32_t j = from; j < from + 2 * seamMargin; ++j)
            {
                const auto [l, r] = reader.frame(j);
                ASSERT_EQ(l, static_cast<float>(tape.left[j])) << "frame " << j;
                ASSERT_EQ(r, static_cast<float>(tape.right[j])) << "frame " << j;
            }
        }
    }
    std::ifstream metaIn(json);
    const nlohmann::json meta = nlohmann::json::parse(metaIn);
    EXPECT_EQ(meta["loopStartFrame"], windowStart);
    EXPECT_EQ(meta["loopEndFrame"], windowEnd);
    EXPECT_EQ(meta["sampleRateHz"], 192000);
    EXPECT_DOUBLE_EQ(meta["loopEndSeconds"].get<double>(), windowEnd / rate);
    EXPECT_LE(meta["recordedStartFrame"].get<std::uint32_t>(), windowStart - preRollFrames);
    EXPECT_GE(meta["recordedEndFrame"].get<std::uint32_t>(), windowEnd + preRollFrames);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
} // namespace vesk::test
