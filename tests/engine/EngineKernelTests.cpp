// The shared kernels: the linear smoother, the Catmull-Rom read, the
// anti-alias low-pass and the tape resampler.
#include "AntiAliasFilter.h"
#include "CatmullRom.h"
#include "LinearSmoother.h"
#include "TapeResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace vesk
{
namespace
{

TEST(EngineLinearSmoother, ReachesItsTargetExactlyInItsStepCount)
{
    struct Case
    {
        double seconds;
        double from;
        double to;
        std::uint32_t frames;
    };
    const Case cases[] = {{0.01, 0.0, 1.0, 480}, {0.001, 1.0, 0.1, 48}, {0.5, -3.0, 7.0, 24000}};
    for (const Case& c : cases)
    {
        LinearSmoother s;
        s.reset(c.from);
        s.setTime(c.seconds, 48000.0);
        EXPECT_EQ(s.steps, c.frames);
        s.setTarget(c.to);
        for (std::uint32_t i = 1; i < c.frames; ++i)
        {
            const double v = s.next();
            ASSERT_NE(v, c.to) << "arrived early at frame " << i;
            ASSERT_NEAR(v, c.from + (c.to - c.from) * i / c.frames, 1e-9);
        }
        EXPECT_EQ(s.next(), c.to) << "exactly on frame " << c.frames;
        EXPECT_EQ(s.next(), c.to);
    }
}

TEST(EngineLinearSmoother, TimesThatJumpAndTimesTooLongToCount)
{
    struct Case
    {
        double seconds;
        double rate;
        std::uint32_t steps;
    };
    const Case cases[] = {{0.0, 48000.0, 1},
                          {-1.0, 48000.0, 1},
                          {std::nan(""), 48000.0, 1},
                          {1.0, 0.0, 1},
                          {0.5 / 48000.0, 48000.0, 1},
                          {std::numeric_limits<double>::infinity(), 48000.0, 0xFFFFFFFFu},
                          {1e12, 48000.0, 0xFFFFFFFFu}};
    for (const Case& c : cases)
    {
        LinearSmoother s;
        s.reset(0.0);
        s.setTime(c.seconds, c.rate);
        s.setTarget(1.0);
        EXPECT_EQ(s.steps, c.steps) << c.seconds;
        if (c.steps == 1)
            EXPECT_EQ(s.current, 1.0) << "jumps: " << c.seconds;
        else
            EXPECT_LT(s.next(), 1e-6) << "ramps slowly: " << c.seconds;
    }
}

TEST(EngineLinearSmoother, NewTimeRestartsTheRampFromWhereItIs)
{
    LinearSmoother s;
    s.reset(0.0);
    s.setTime(100.0 / 48000.0, 48000.0);
    s.setTarget(1.0);
    for (int i = 0; i < 50; ++i)
        s.next();
    EXPECT_DOUBLE_EQ(s.current, 0.5);
    s.setTime(10.0 / 48000.0, 48000.0);
    for (int i = 0; i < 9; ++i)
        s.next();
    EXPECT_DOUBLE_EQ(s.current, 0.95);
    EXPECT_EQ(s.next(), 1.0);
}

TEST(EngineCatmullRom, HitsSamplesReproducesLinesAndWrapsRound)
{
    const std::vector<double> buffer = {3.0, 5.0, 7.0, 9.0, 11.0, 13.0, 15.0, 17.0};
    const auto capacity = static_cast<std::uint32_t>(buffer.size());
    for (std::uint32_t i = 0; i < capacity; ++i)
        EXPECT_EQ(readCatmullRom(buffer.data(), capacity, i), buffer[i]);
    // A line is reproduced exactly between interior samples.
    EXPECT_DOUBLE_EQ(readCatmullRom(buffer.data(), capacity, 2.25), 7.5);
    EXPECT_DOUBLE_EQ(readCatmullRom(buffer.data(), capacity, 5.5), 14.0);
    // Positions wrap modulo the capacity, also below 0.
    EXPECT_DOUBLE_EQ(readCatmullRom(buffer.data(), capacity, 10.25),
                     readCatmullRom(buffer.data(), capacity, 2.25));
    EXPECT_DOUBLE_EQ(readCatmullRom(buffer.data(), capacity, -5.75),
                     readCatmullRom(buffer.data(), capacity, 2.25));
    EXPECT_EQ(readCatmullRom(buffer.data(), capacity, -1.0), 17.0);
}

/// Steady-state gain of the filter at `frequency` Hz, in dB.
double gainDb(double cutoff, double frequency, double rate = 48000.0)
{
    AntiAliasFilter filter;
    filter.setCutoff(cutoff, rate);
    double inPower = 0.0;
    double outPower = 0.0;
    const int settle = 20000;
    for (int i = 0; i < settle + 48000; ++i)
    {
        const double x = std::sin(2.0 * std::numbers::pi * frequency * i / rate);
        const double y = filter.process(x);
        if (i >= settle)
        {
            inPower += x * x;
            outPower += y * y;
        }
    }
    return 10.0 * std::log10(outPower / inPower);
}

TEST(TapeAntiAliasLowPass, ButterworthResponse)
{
    // A 2-pole Butterworth: 0 dB in the pass band, -3.01 dB at the cutoff,
    // at least 12 dB per octave above it (the bilinear map adds more).
    EXPECT_NEAR(gainDb(12000.0, 100.0), 0.0, 0.01);
    EXPECT_NEAR(gainDb(6000.0, 6000.0), -3.01, 0.05);
    EXPECT_LT(gainDb(2000.0, 8000.0), -24.0);
    EXPECT_LT(gainDb(6000.0, 22000.0), -30.0);
}

TEST(TapeResamplerSpeed, WritesSpeedTimesAsManySamplesAsItReads)
{
    struct Case
    {
        double speed;
        int written;
    };
    const Case cases[] = {{1.0, 1000}, {2.0, 2000}, {0.5, 500}, {3.7, 3700}, {0.3, 300}};
    for (const Case& c : cases)
    {
        TapeResampler resampler;
        double left[TapeResampler::maxOutputs];
        double right[TapeResampler::maxOutputs];
        int total = 0;
        for (int i = 0; i < 1000; ++i)
            total += static_cast<int>(resampler.process(i, -i, c.speed, left, right));
        EXPECT_NEAR(total, c.written, 1) << c.speed;
    }
}

TEST(TapeResamplerSpeed, UnitySpeedWritesEveryInputUnchanged)
{
    TapeResampler resampler;
    double left[TapeResampler::maxOutputs];
    double right[TapeResampler::maxOutputs];
    for (int i = 0; i < 100; ++i)
    {
        const double x = std::sin(0.3 * i);
        ASSERT_EQ(resampler.process(x, 2.0 * x, 1.0, left, right), 1u);
        ASSERT_EQ(left[0], x);
        ASSERT_EQ(right[0], 2.0 * x);
    }
}

TEST(TapeResamplerSpeed, DoubleSpeedInterpolatesASmoothSignal)
{
    // A slow sine written at twice the speed is the same sine at half the
    // spacing, 1.5 input frames late: written sample m is the input at time
    // m / 2 - 1.5 (the kernel interpolates between the middle two of its
    // four history samples).
    TapeResampler resampler;
    double left[TapeResampler::maxOutputs];
    double right[TapeResampler::maxOutputs];
    std::vector<double> written;
    const double w = 0.02;
    for (int i = 0; i < 200; ++i)
    {
        const std::uint32_t n = resampler.process(std::sin(w * i), 0.0, 2.0, left, right);
        written.insert(written.end(), left, left + n);
    }
    for (std::size_t k = 20; k < written.size(); ++k)
        ASSERT_NEAR(written[k], std::sin(w * (0.5 * static_cast<double>(k) - 1.5)), 1e-5) << k;
}

TEST(TapeResamplerSpeed, EverySpeedWritesTheSignalAtASteadyDelay)
{
    // Written sample k must be the input at time k / s - c for one delay c
    // per take: a sample taken a frame early or late now and then shows up
    // as distortion (it did at -28 dB at speed 0.7 when landing on a history
    // sample wrote the newest input instead).
    const double w = 2.0 * std::numbers::pi * 300.0 / 48000.0;
    for (double speed : {0.3, 0.5, 0.7, 0.9, 1.0, 1.3, 2.0, 3.7})
    {
        TapeResampler resampler;
        double left[TapeResampler::maxOutputs];
        double right[TapeResampler::maxOutputs];
        std::vector<double> written;
        for (int i = 0; i < 4000; ++i)
        {
            const std::uint32_t n = resampler.process(std::sin(w * i), 0.0, speed, left, right);
            written.insert(written.end(), left, left + n);
        }
        double best = 1.0;
        for (double c = -3.0; c <= 3.0; c += 0.005)
        {
            double worst = 0.0;
            for (std::size_t k = 50; k < written.size() && worst < best; ++k)
                worst = std::max(worst, std::abs(written[k] - std::sin(w * (k / speed - c))));
            best = std::min(best, worst);
        }
        EXPECT_LT(20.0 * std::log10(best), -75.0) << "speed " << speed;
    }
}

} // namespace
} // namespace vesk
