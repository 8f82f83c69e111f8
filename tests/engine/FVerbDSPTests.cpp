// The reverb DSP's response: silence, impulse tail (density, decay, stereo spread), predelay,
// parameter handling, and long silent tails in the engine's flush-to-zero mode.
#include "FVerbDSP.h"
#include "FloatingPointMode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk
{
namespace
{

static constexpr double rate = 48000.0;
// The earliest output tap reads the tank 0.008937872 s back: floor(48,000 x that) frames.
static constexpr std::uint32_t firstTapFrames = 429;

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

// A DSP at 48 kHz with the reverb bus's fixed settings and the given predelay and decay,
// cleared so every smoother starts at its value.
void configure(FVerbDSP& dsp, float predelayMs = 0.0f, float decayPercent = 82.0f)
{
    dsp.init(rate);
    dsp.setParameter(FVerbDSP::Param::decay, decayPercent);
    dsp.setParameter(FVerbDSP::Param::tailDensity, 80.0f);
    dsp.setParameter(FVerbDSP::Param::inputDiffusion1, 70.0f);
    dsp.setParameter(FVerbDSP::Param::inputDiffusion2, 75.0f);
    dsp.setParameter(FVerbDSP::Param::predelay, predelayMs);
    dsp.instanceClear();
}

// Runs `input` through the DSP in blocks of 1,024 frames (the engine's block size), in the
// floating-point mode the engine runs it in; `guarded` takes the former per-store guard.
Stereo run(FVerbDSP& dsp, const Stereo& input, bool guarded = false)
{
    const ScopedFlushDenormals flushDenormals;
    const std::size_t frames = input.left.size();
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    static constexpr std::size_t block = 1024;
    for (std::size_t start = 0; start < frames; start += block)
    {
        const auto n = static_cast<std::uint32_t>(std::min(block, frames - start));
        const float* in[2] = {input.left.data() + start, input.right.data() + start};
        float* o[2] = {out.left.data() + start, out.right.data() + start};
        if (guarded)
            dsp.computeWithStoreGuards(n, in, o);
        else
            dsp.compute(n, in, o);
    }
    return out;
}

Stereo impulse(std::size_t frames, float left = 1.0f, float right = 1.0f)
{
    Stereo s{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    s.left[0] = left;
    s.right[0] = right;
    return s;
}

std::int64_t onsetFrame(const Stereo& s)
{
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        if (s.left[i] != 0.0f || s.right[i] != 0.0f)
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < to; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Slope in dB per second of the stereo energy in 100 ms windows over [fromS, toS), by a
// least-squares line through the windows' levels.
double decaySlopeDbPerSecond(const Stereo& s, double fromS, double toS)
{
    static constexpr double window = 0.1;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (double t = fromS; t + window <= toS + 1e-9; t += window)
    {
        const auto a = static_cast<std::size_t>(t * rate);
        const auto b = static_cast<std::size_t>((t + window) * rate);
        const double level = 10.0 * std::log10(energy(s.left, a, b) + energy(s.right, a, b));
        sx += t;
        sy += level;
        sxx += t * t;
        sxy += t * level;
        ++count;
    }
    return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

// Normalised echo density (Abel and Huang): the share of samples beyond one standard
// deviation of their window, divided by the Gaussian share 0.3173. About 1 for a tail that
// sounds like noise, far below 1 for separate echoes.
double echoDensity(const std::vector<float>& x, std::size_t from, std::size_t frames)
{
    const double sd = std::sqrt(energy(x, from, from + frames) / static_cast<double>(frames));
    std::size_t outside = 0;
    for (std::size_t i = from; i < from + frames; ++i)
        outside += std::fabs(x[i]) > sd ? 1 : 0;
    return static_cast<double>(outside) / static_cast<double>(frames) / 0.3173;
}

double correlation(const Stereo& s, std::size_t from, std::size_t to)
{
    double lr = 0.0;
    for (std::size_t i = from; i < to; ++i)
        lr += static_cast<double>(s.left[i]) * s.right[i];
    return lr / std::sqrt(energy(s.left, from, to) * energy(s.right, from, to));
}

TEST(FVerbDSPResponse, SilenceInGivesExactlyZeroOut)
{
    FVerbDSP dsp;
    configure(dsp, 150.0f);
    const Stereo out = run(dsp, Stereo{std::vector<float>(96000), std::vector<float>(96000)});
    EXPECT_EQ(onsetFrame(out), -1) << "silence in must give exactly zero out";
    EXPECT_EQ(dsp.nonZeroStateCount(), 0u);
}

TEST(FVerbDSPResponse, ImpulseGivesDenseDecorrelatedStereoTail)
{
    FVerbDSP dsp;
    configure(dsp);
    const Stereo out = run(dsp, impulse(3 * 48000));

    EXPECT_EQ(onsetFrame(out), firstTapFrames);

    // Both sides carry the tail with comparable energy.
    const double left = energy(out.left, 0, out.left.size());
    const double right = energy(out.right, 0, out.right.size());
    EXPECT_GT(left, 1e-4);
    EXPECT_GT(right, 1e-4);
    EXPECT_LT(std::fabs(10.0 * std::log10(left / right)), 3.0) << "sides differ by more than 3 dB";

    // Decorrelated: |r| below 0.15 over the tail (measured about 0.01).
    const double r = correlation(out, 2400, 2 * 48000);
    EXPECT_LT(std::fabs(r), 0.15) << "left/right correlation " << r;

    // Dense: from 0.3 s on, every 20 ms window looks like noise (echo density above 0.7).
    for (std::size_t start = 14400; start + 960 <= 2 * 48000; start += 960)
    {
        EXPECT_GT(echoDensity(out.left, start, 960), 0.7) << "left window at frame " << start;
        EXPECT_GT(echoDensity(out.right, start, 960), 0.7) << "right window at frame " << start;
    }
}

TEST(FVerbDSPResponse, LowerDecayMakesTheTailDieFaster)
{
    // Decay percent, ordered from long to short; each tail must fall at least 3 dB/s faster
    // than the one before it.
    const float decays[] = {95.0f, 82.0f, 50.0f};
    double previousSlope = 0.0;
    for (float decay : decays)
    {
        FVerbDSP dsp;
        configure(dsp, 0.0f, decay);
        const Stereo out = run(dsp, impulse(3 * 48000));
        const double slope = decaySlopeDbPerSecond(out, 0.5, 2.5);
        EXPECT_LT(slope, previousSlope - 3.0)
            << "decay " << decay << "% falls at " << slope << " dB/s";
        previousSlope = slope;
    }
}

TEST(FVerbDSPResponse, PredelayShiftsTheOnsetByThePredelay)
{
    struct Case
    {
        float predelayMs;
        std::int64_t shiftFrames; // predelay x 48 kHz
    };
    const Case cases[] = {{0.0f, 0}, {1.0f, 48}, {50.0f, 2400}, {150.0f, 7200}, {300.0f, 14400}};
    for (const Case& c : cases)
    {
        FVerbDSP dsp;
        configure(dsp, c.predelayMs);
        const Stereo out = run(dsp, impulse(20000));
        EXPECT_EQ(onsetFrame(out), firstTapFrames + c.shiftFrames) << c.predelayMs << " ms";
    }
}

TEST(FVerbDSPResponse, PredelayChangeGlidesToTheNewDelay)
{
    // A running reverb takes a new predelay through its 44.1 Hz smoother: one second later
    // the onset sits on the new delay, within a frame of the smoother's float rounding.
    FVerbDSP dsp;
    configure(dsp, 150.0f);
    run(dsp, Stereo{std::vector<float>(1024), std::vector<float>(1024)});
    dsp.setParameter(FVerbDSP::Param::predelay, 50.0f);
    run(dsp, Stereo{std::vector<float>(48000), std::vector<float>(48000)});
    const std::int64_t onset = onsetFrame(run(dsp, impulse(10000)));
    EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(firstTapFrames + 2400), 1.0);
}

TEST(FVerbDSPDenormals, LongSilentTailHoldsNoSubnormalsAndEndsAtZero)
{
    // Without flush-to-zero the input filters reach subnormal values within a second and
    // the whole tank within 25 s at this decay; every check below would then fail.
    FVerbDSP dsp;
    configure(dsp, 0.0f, 30.0f);
    run(dsp, impulse(1024));
    const Stereo silence{std::vector<float>(48000), std::vector<float>(48000)};
    for (int second = 1; second <= 30; ++second)
    {
        run(dsp, silence);
        ASSERT_EQ(dsp.subnormalStateCount(), 0u) << "after " << second << " s of silence";
    }
    EXPECT_EQ(dsp.nonZeroStateCount(), 0u) << "a fully decayed tail must end at exact zero";
    EXPECT_EQ(onsetFrame(run(dsp, silence)), -1);
}

TEST(FVerbDSPDenormals, FlushModeSoundsLikeThePerStoreGuardWithin120Db)
{
    // The same noise burst and 5 s of tail through both paths: every output sample agrees
    // within -120 dB of the output's peak.
    for (const float decay : {82.0f, 30.0f})
    {
        FVerbDSP plain;
        FVerbDSP guarded;
        configure(plain, 150.0f, decay);
        configure(guarded, 150.0f, decay);
        Stereo input{std::vector<float>(6 * 48000), std::vector<float>(6 * 48000)};
        std::uint32_t seed = 7;
        for (std::size_t i = 0; i < 48000; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            input.left[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            input.right[i] = -input.left[i];
        }
        const Stereo a = run(plain, input);
        const Stereo b = run(guarded, input, true);
        double peak = 0.0;
        double largestDifference = 0.0;
        for (std::size_t i = 0; i < a.left.size(); ++i)
        {
            peak = std::max({peak, std::fabs(double{a.left[i]}), std::fabs(double{a.right[i]})});
            largestDifference =
                std::max({largestDifference, std::fabs(double{a.left[i]} - double{b.left[i]}),
                          std::fabs(double{a.right[i]} - double{b.right[i]})});
        }
        ASSERT_GT(peak, 0.0);
        EXPECT_LE(largestDifference, peak * 1e-6)
            << "decay " << decay << " %: difference at "
            << 20.0 * std::log10(std::max(largestDifference, 1e-300) / peak) << " dB";
    }
}

TEST(FVerbDSPDenormals, DefaultDecayTailStaysNormalAfterFiveSeconds)
{
    FVerbDSP dsp;
    configure(dsp);
    run(dsp, impulse(1024));
    run(dsp, Stereo{std::vector<float>(5 * 48000), std::vector<float>(5 * 48000)});
    EXPECT_EQ(dsp.subnormalStateCount(), 0u);
    EXPECT_GT(dsp.nonZeroStateCount(), 0u) << "the 82 % tail is still ringing after 5 s";
}

TEST(FVerbDSPParams, ClampsToTheDeclaredRangeAndRefusesNaN)
{
    struct Case
    {
        FVerbDSP::Param param;
        float value;
        float stored;
    };
    const Case cases[] = {
        {FVerbDSP::Param::predelay, 400.0f, 300.0f},
        {FVerbDSP::Param::predelay, -1.0f, 0.0f},
        {FVerbDSP::Param::input, 150.0f, 100.0f},
        {FVerbDSP::Param::inputLowpass, 0.0f, 1.0f},
        {FVerbDSP::Param::inputHighpass, 5000.0f, 1000.0f},
        {FVerbDSP::Param::damping, 1.0f, 10.0f},
        {FVerbDSP::Param::modFrequency, 10.0f, 4.0f},
        {FVerbDSP::Param::modDepth, INFINITY, 10.0f},
        {FVerbDSP::Param::decay, -INFINITY, 0.0f},
        {FVerbDSP::Param::tailDensity, 55.5f, 55.5f},
    };
    for (const Case& c : cases)
    {
        FVerbDSP dsp;
        EXPECT_TRUE(dsp.setParameter(c.param, c.value));
        EXPECT_EQ(dsp.getParameter(c.param), c.stored) << static_cast<int>(c.param);
        EXPECT_FALSE(dsp.setParameter(c.param, NAN));
        EXPECT_EQ(dsp.getParameter(c.param), c.stored) << "NaN must keep the old value";
    }

    FVerbDSP::Param found{};
    ASSERT_TRUE(FVerbDSP::findParam("mod_depth", found));
    EXPECT_EQ(found, FVerbDSP::Param::modDepth);
    EXPECT_FALSE(FVerbDSP::findParam("size", found));
}

TEST(FVerbDSPRates, EveryRateGivesAFiniteTailAndSilenceForSilence)
{
    // Rates from the degenerate to above the 192 kHz the arithmetic is held to.
    const double rates[] = {1.0, 8000.0, 44100.0, 96000.0, 192000.0, 384000.0};
    for (double r : rates)
    {
        FVerbDSP dsp;
        dsp.init(r);
        dsp.setParameter(FVerbDSP::Param::modDepth, 10.0f);
        dsp.setParameter(FVerbDSP::Param::modFrequency, 4.0f);
        dsp.instanceClear();
        Stereo in = impulse(48000);
        const Stereo out = run(dsp, in);
        bool finite = true;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            finite = finite && std::isfinite(out.left[i]) && std::isfinite(out.right[i]);
        EXPECT_TRUE(finite) << r << " Hz";

        dsp.instanceClear();
        EXPECT_EQ(onsetFrame(run(dsp, Stereo{std::vector<float>(4096), std::vector<float>(4096)})),
                  -1)
            << r << " Hz";
    }
}

} // namespace
} // namespace vesk
