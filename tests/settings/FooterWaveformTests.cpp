// The footer waveform's points and its exchange between threads.
#include "FooterWaveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace vesk
{
namespace
{

TEST(FooterWaveform, PointsSpanTheBufferAndAreNormalised)
{
    // The ramp rises from 0 at sample 0 to 0.25 at sample 1023. Dividing by the 0.25 peak makes
    // the last point 1.0. Because the 512 points span all 1024 samples evenly, point 255 lands at
    // 255/511.
    std::vector<double> ramp(1024);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.25 * static_cast<double>(i) / 1023.0;
    std::array<float, 512> points{};
    computeFooterPoints(ramp.data(), ramp.size(), points);
    EXPECT_FLOAT_EQ(points.front(), 0.0f);
    EXPECT_FLOAT_EQ(points.back(), 1.0f) << "normalised by the peak";
    EXPECT_NEAR(points[255], 255.0f / 511.0f, 1e-6f) << "linear between samples";

    // Samples of 1e-8 are expected back at their raw level, so normalisation must not scale
    // near-silence up to full height.
    std::vector<double> quiet(100, 1e-8);
    computeFooterPoints(quiet.data(), quiet.size(), points);
    EXPECT_FLOAT_EQ(points[7], 1e-8f) << "near-silence is not blown up";

    // A single sample of -0.5 is expected to fill every point with -1.0, so normalising by the
    // peak keeps the sign.
    const double one = -0.5;
    computeFooterPoints(&one, 1, points);
    EXPECT_FLOAT_EQ(points[300], -1.0f);
}

TEST(FooterWaveform, PointsSpanARangeAndWrapRoundTheBuffer)
{
    // 0 everywhere but a ramp 0..1 over frames 100..199.
    std::vector<double> buffer(1000, 0.0);
    for (std::size_t i = 100; i < 200; ++i)
        buffer[i] = static_cast<double>(i - 100) / 99.0;
    std::array<float, 512> points{};
    // Starting at frame 100 for 100 frames covers exactly the ramp, so the points run from its 0
    // to its 1 and ignore the zeros around it.
    computeFooterPoints(buffer.data(), buffer.size(), 100.0, 100.0, points);
    EXPECT_FLOAT_EQ(points.front(), 0.0f);
    EXPECT_FLOAT_EQ(points.back(), 1.0f) << "the range's last frame";
    EXPECT_NEAR(points[255], 255.0f / 511.0f, 1e-5f) << "the ramp fills all 512 points";

    // A range running past the end continues at the start.
    buffer.assign(1000, 0.0);
    buffer[0] = 1.0;
    buffer[999] = -1.0;
    // Two frames from frame 999 take frame 999 (-1) and then wrap to frame 0 (+1), so the first
    // and last points show both ends of the wrap.
    computeFooterPoints(buffer.data(), buffer.size(), 999.0, 2.0, points);
    EXPECT_FLOAT_EQ(points.front(), -1.0f);
    EXPECT_FLOAT_EQ(points.back(), 1.0f);

    // The cases are a zero count, a negative count and a NaN start. The points are pre-filled with
    // 0.5, so reading 0.0 back shows each call overwrote them.
    for (const auto& [first, frames] : {std::pair{0.0, 0.0}, {0.0, -5.0}, {std::nan(""), 10.0}})
    {
        points.fill(0.5f);
        computeFooterPoints(buffer.data(), buffer.size(), first, frames, points);
        EXPECT_FLOAT_EQ(points[3], 0.0f) << "an empty or invalid range draws nothing";
    }
}

TEST(FooterWaveform, ReadersSeeOnlyWholeUpdatesForTheirLoop)
{
    FooterWaveformExchange exchange;
    const VoiceHandle loop = makeVoiceHandle(1, 0);
    // No update has been published yet, so nothing can be read.
    EXPECT_FALSE(exchange.read(loop).has_value());

    std::atomic<bool> stop{false};
    // Each update sets every point and windowStartFraction to one shared value. A reader that sees
    // them differ has therefore got parts of two updates. The result of tryPublish is not checked.
    std::thread audio([&] {
        FooterWaveformData data;
        for (int i = 0; !stop.load(); ++i)
        {
            data.points.fill(static_cast<float>(i % 100) / 100.0f);
            data.windowStartFraction = data.points[0];
            exchange.tryPublish(loop, data);
        }
    });
    int seen = 0;
    // The reader polls until it has seen 2000 updates and checks each one completely while the
    // writer keeps publishing.
    while (seen < 2000)
    {
        if (const auto data = exchange.read(loop))
        {
            ++seen;
            for (float p : data->points)
                ASSERT_EQ(p, data->windowStartFraction) << "a torn update";
        }
    }
    stop = true;
    audio.join();
    // The handle differs from the published one only in its second argument.
    EXPECT_FALSE(exchange.read(makeVoiceHandle(1, 1)).has_value()) << "another loop's data is not handed out";
}

} // namespace
} // namespace vesk
