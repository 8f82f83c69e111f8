// The voice's tape chain measured on audio: tape-stop glide, tape stage (bias,
// saturation, DC blocker, bass shelf) and the post high-pass / low-pass. Also
// proves that every per-frame and per-block call of the chain and the note
// voices allocates nothing.
#include "AllocationCounter.h"
#include "NoteVoices.h"
#include "PostFilters.h"
#include "TapeStage.h"
#include "TapeStopRamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

namespace vesk
{
namespace
{

constexpr double rate48k = 48000.0;
constexpr double defaultQ = 0.7071067811865476;

/// A stereo per-frame processor: receives (left, right) and changes them in place.
using FrameProcessor = std::function<void(double&, double&)>;

double toDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

struct ToneMeasurement
{
    double amplitude;     ///< of the `hz` component in the output
    double residualRatio; ///< RMS of everything else / RMS of that component
};

/// Plays a sine of `amplitude` at `hz` into `process` for `settleSeconds`, then
/// one more second, and fits a sinusoid at `hz` to that second of the left
/// output (single-bin DFT over exactly `hz` whole cycles).
ToneMeasurement measureTone(const FrameProcessor& process, double hz, double sampleRate,
                            double amplitude, double settleSeconds = 0.5)
{
    const auto settle = static_cast<long>(settleSeconds * sampleRate);
    const auto measure = static_cast<long>(sampleRate);
    std::vector<double> kept;
    kept.reserve(static_cast<std::size_t>(measure));
    double re = 0.0;
    double im = 0.0;
    for (long n = 0; n < settle + measure; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / sampleRate;
        double left = amplitude * std::sin(phase);
        double right = left;
        process(left, right);
        if (n >= settle)
        {
            re += left * std::cos(phase);
            im += left * std::sin(phase);
            kept.push_back(left);
        }
    }
    const double a = 2.0 * re / static_cast<double>(measure);
    const double b = 2.0 * im / static_cast<double>(measure);
    double residual = 0.0;
    for (long k = 0; k < measure; ++k)
    {
        const long n = settle + k;
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / sampleRate;
        const double fit = a * std::cos(phase) + b * std::sin(phase);
        const double e = kept[static_cast<std::size_t>(k)] - fit;
        residual += e * e;
    }
    const double fitted = std::hypot(a, b);
    const double residualRms = std::sqrt(residual / static_cast<double>(measure));
    return {fitted, residualRms / (fitted / std::sqrt(2.0))};
}

double measureAmplitude(const FrameProcessor& process, double hz, double sampleRate,
                        double amplitude)
{
    return measureTone(process, hz, sampleRate, amplitude).amplitude;
}

double measureGainDb(const FrameProcessor& process, double hz, double sampleRate, double amplitude)
{
    return toDb(measureAmplitude(process, hz, sampleRate, amplitude) / amplitude);
}

// ---------------------------------------------------------------- tape stop

struct GlideCase
{
    int mode;
    bool playing; ///< the playback change that is announced
    double expectFirst;
    double expectFinal;
    bool glides;
};

TEST(TapeStopRamp, GlideReachesItsTargetInExactlyTheFadeTime)
{
    // Mode 3 ("Start+Stop"), fade 0.5 s at 48 kHz: 24,000 frames per glide.
    constexpr double fadeSeconds = 0.5;
    constexpr int glideFrames = 24000;
    TapeStopRamp ramp;
    ramp.setMode(3);

    for (const bool playing : {false, true})
    {
        SCOPED_TRACE(playing ? "start: 1/128 -> 1" : "stop: 1 -> 1/128");
        const double from = playing ? TapeStopRamp::minSpeedFactor : 1.0;
        const double to = playing ? 1.0 : TapeStopRamp::minSpeedFactor;
        ramp.playbackChanged(playing);
        std::vector<double> factors;
        for (int i = 0; i < glideFrames + 10; ++i)
            factors.push_back(ramp.next(fadeSeconds, rate48k));

        EXPECT_DOUBLE_EQ(factors[0], from);
        for (int i = 1; i < glideFrames - 1; ++i)
        {
            ASSERT_NE(factors[static_cast<std::size_t>(i)], to) << "arrived early at frame " << i;
            ASSERT_EQ(factors[static_cast<std::size_t>(i)] <
                          factors[static_cast<std::size_t>(i - 1)],
                      !playing)
                << "not monotonic at frame " << i;
        }
        // The last frame of the fade time lands exactly on the target and stays.
        for (int i = glideFrames - 1; i < glideFrames + 10; ++i)
            EXPECT_EQ(factors[static_cast<std::size_t>(i)], to) << "frame " << i;
        EXPECT_FALSE(ramp.isRamping());

        // Exponential in pitch with a smoothstep in time: half-way in time is
        // half-way in octaves (3.5 of 7); a quarter of the time is 0.15625 of
        // the octaves (smoothstep(0.25)).
        const double octaves = std::log2(to / from);
        EXPECT_NEAR(std::log2(factors[glideFrames / 2] / from), octaves * 0.5, 1e-9);
        EXPECT_NEAR(std::log2(factors[glideFrames / 4] / from), octaves * 0.15625, 1e-9);
    }
}

TEST(TapeStopRamp, ModesDecideWhichPlaybackChangeGlides)
{
    constexpr double fadeSeconds = 0.01; // 480 frames
    constexpr int glideFrames = 480;
    const double low = TapeStopRamp::minSpeedFactor;
    const GlideCase cases[] = {
        {0, false, 1.0, 1.0, false}, {0, true, 1.0, 1.0, false}, {1, false, 1.0, 1.0, false},
        {1, true, low, 1.0, true},   {2, false, 1.0, low, true}, {2, true, 1.0, 1.0, false},
        {3, false, 1.0, low, true},  {3, true, low, 1.0, true},  {9, false, 1.0, 1.0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (c.playing ? " start" : " stop"));
        TapeStopRamp ramp;
        ramp.setMode(c.mode);
        ramp.playbackChanged(c.playing);
        EXPECT_DOUBLE_EQ(ramp.next(fadeSeconds, rate48k), c.expectFirst);
        EXPECT_EQ(ramp.isRamping(), c.glides);
        double last = 0.0;
        for (int i = 1; i < glideFrames + 1; ++i)
            last = ramp.next(fadeSeconds, rate48k);
        EXPECT_EQ(last, c.expectFinal);
    }
}

TEST(TapeStopRamp, ModeZeroResetsTheFactorAndStartsResumeAtNormalSpeed)
{
    TapeStopRamp ramp;
    ramp.setMode(2);
    ramp.playbackChanged(false);
    for (int i = 0; i < 100; ++i)
        ramp.next(0.01, rate48k);
    ASSERT_TRUE(ramp.isRamping());
    ASSERT_LT(ramp.getSpeedFactor(), 1.0);

    // Mode 0 ends the glide and returns to normal speed on the next frame,
    // even when another mode is chosen before that frame.
    ramp.setMode(0);
    ramp.setMode(2);
    EXPECT_EQ(ramp.next(0.01, rate48k), 1.0);
    EXPECT_FALSE(ramp.isRamping());

    // A loop that spun down in mode 2 resumes at normal speed when it starts.
    ramp.playbackChanged(false);
    for (int i = 0; i < 1000; ++i)
        ramp.next(0.01, rate48k);
    ASSERT_EQ(ramp.getSpeedFactor(), TapeStopRamp::minSpeedFactor);
    ramp.playbackChanged(true);
    EXPECT_EQ(ramp.next(0.01, rate48k), 1.0);

    // A zero fade time makes the change immediate.
    ramp.setMode(3);
    ramp.playbackChanged(false);
    EXPECT_EQ(ramp.next(0.0, rate48k), TapeStopRamp::minSpeedFactor);
    EXPECT_FALSE(ramp.isRamping());
}

// --------------------------------------------------------------- tape stage

TEST(TapeStage, DefaultsLeaveAQuietSineNearlyUnchangedAndRemoveDc)
{
    TapeStage stage;
    PostFilters filters;
    stage.prepare(rate48k);
    filters.prepare(rate48k);
    const FrameProcessor chain = [&](double& l, double& r)
    {
        stage.processFrame(l, r);
        filters.processFrame(l, r);
    };

    // 0.1 at 1 kHz: two tanh stages cost about 0.06 dB, the DC blocker adds
    // about +0.01 dB (and a 4 degree phase lead); the third harmonic of the
    // two tanh stages sits near -55 dB.
    const double amplitude = 0.1;
    const ToneMeasurement tone = measureTone(chain, 1000.0, rate48k, amplitude);
    EXPECT_NEAR(toDb(tone.amplitude / amplitude), 0.0, 0.1) << "level change of the default chain";
    EXPECT_LT(toDb(tone.residualRatio), -45.0) << "distortion of the default chain";

    // A DC offset decays away (one-pole blocker at 0.99: 1% per frame).
    stage.reset();
    double l = 0.0;
    double r = 0.0;
    for (int n = 0; n < 48000; ++n)
    {
        l = 0.2;
        r = -0.2;
        chain(l, r);
    }
    EXPECT_LT(std::abs(l), 1e-9);
    EXPECT_LT(std::abs(r), 1e-9);
}

TEST(TapeStage, BassBoostLiftsLowsByItsGainAndLeavesHighsAlone)
{
    // +12 dB shelf at 110 Hz, measured through the whole stage as the ratio of
    // the output with and without the boost (the shelf is the last, linear
    // section, so the ratio is its response). Expected values from the
    // shelf's transfer function: 11.9997 dB at 10 Hz, 9.26 dB at the corner,
    // < 0.01 dB from 1 kHz up.
    struct Point
    {
        double hz;
        double expectDb;
        double toleranceDb;
    };
    const Point points[] = {
        {10.0, 12.0, 0.05}, {110.0, 9.26, 0.05}, {20000.0, 0.0, 0.05}, {23000.0, 0.0, 0.05}};
    const double amplitude = 0.01;
    for (const auto& p : points)
    {
        TapeStage flat;
        TapeStage boosted;
        boosted.setBassFrequency(110.0);
        boosted.setBassBoost(12.0);
        const double plain = measureAmplitude(
            [&](double& l, double& r) { flat.processFrame(l, r); }, p.hz, rate48k, amplitude);
        const double lifted = measureAmplitude(
            [&](double& l, double& r) { boosted.processFrame(l, r); }, p.hz, rate48k, amplitude);
        EXPECT_NEAR(toDb(lifted / plain), p.expectDb, p.toleranceDb) << p.hz << " Hz";
    }

    // The shelf alone: a constant input settles at exactly +12 dB.
    const BiquadCoefficients c = TapeStage::makeBassShelf(110.0, 12.0, defaultQ, rate48k);
    BiquadState s;
    double y = 0.0;
    for (int n = 0; n < 48000; ++n)
        y = processBiquad(c, s, 1.0);
    EXPECT_NEAR(toDb(y), 12.0, 1e-6);
}

TEST(TapeStage, SettersClampAndKeepTheirValueOnNan)
{
    TapeStage stage;
    struct Case
    {
        void (TapeStage::*set)(double);
        double (TapeStage::*get)() const;
        double below;
        double above;
        double lo;
        double hi;
    };
    const Case cases[] = {
        {&TapeStage::setTapeBias, &TapeStage::getTapeBias, -5.0, 5.0, -2.0, 2.0},
        {&TapeStage::setTapePregain, &TapeStage::getTapePregain, -1.0, 100.0, 0.0, 16.0},
        {&TapeStage::setBassFrequency, &TapeStage::getBassFrequency, 1.0, 1000.0, 32.70319566257483,
         261.6255653005986},
        {&TapeStage::setBassBoost, &TapeStage::getBassBoost, -6.0, 40.0, 0.0, 24.0},
        {&TapeStage::setBassQ, &TapeStage::getBassQ, 0.0, 10.0, 0.25, 4.0},
    };
    for (const auto& c : cases)
    {
        (stage.*c.set)(c.below);
        EXPECT_EQ((stage.*c.get)(), c.lo);
        (stage.*c.set)(c.above);
        EXPECT_EQ((stage.*c.get)(), c.hi);
        (stage.*c.set)(std::nan(""));
        EXPECT_EQ((stage.*c.get)(), c.hi) << "NaN must not replace a setting";
    }
}

TEST(TapeStage, BiasAndPregainShapeTheSaturation)
{
    // Pre-gain 16 drives a 0.5 sine deep into both tanh stages: the peak sits
    // near tanh(tanh(8)) ~ 0.76. With bias the envelope shifts the curve, so
    // the positive and negative peaks differ (even harmonics).
    TapeStage stage;
    stage.setTapePregain(16.0);
    stage.setTapeBias(1.0);
    double maxOut = -1.0;
    double minOut = 1.0;
    for (int n = 0; n < 48000; ++n)
    {
        double l = 0.5 * std::sin(2.0 * std::numbers::pi * 200.0 * n / rate48k);
        double r = l;
        stage.processFrame(l, r);
        if (n > 24000)
        {
            maxOut = std::max(maxOut, l);
            minOut = std::min(minOut, l);
        }
    }
    EXPECT_LT(maxOut, 1.0);
    EXPECT_GT(minOut, -1.0);
    EXPECT_GT(std::abs(maxOut + minOut), 0.05) << "bias should make the peaks asymmetric";
}

TEST(TapeStage, SaturationMatchesTanh)
{
    // The stage's tanh replacement must be the same curve: within 1e-15
    // absolutely and 1e-12 relatively, from denormal-small to saturated.
    std::vector<double> inputs = {
        0.0, -0.0, 1.0 / 1024.0, -1.0 / 1024.0, 0.5,
        1.0, 3.0,  19.0,         400.0,         std::numeric_limits<double>::infinity()};
    for (double x = 1e-300; x < 1e3; x *= 1.37)
        inputs.push_back(x);
    for (const double x : inputs)
    {
        for (const double sx : {x, -x})
        {
            const double expected = std::tanh(sx);
            const double got = TapeStage::saturate(sx);
            EXPECT_NEAR(got, expected, 1e-15) << sx;
            if (expected != 0.0)
            {
                EXPECT_LE(std::abs(got - expected) / std::abs(expected), 1e-12) << sx;
            }
        }
    }
    EXPECT_TRUE(std::isnan(TapeStage::saturate(std::nan(""))));
}

TEST(TapeStage, BlockAndFrameProcessingAreIdentical)
{
    // The voice may run the chain per frame or per block; both must give the
    // same samples, bit for bit, including across a settings change.
    TapeStage frameStage;
    TapeStage blockStage;
    PostFilters frameFilters;
    PostFilters blockFilters;
    for (TapeStage* s : {&frameStage, &blockStage})
    {
        s->setTapeBias(-0.7);
        s->setTapePregain(4.0);
        s->setBassBoost(10.0);
        s->setBassFrequency(60.0);
    }
    for (PostFilters* f : {&frameFilters, &blockFilters})
    {
        f->setPostHighpass(120.0);
        f->setPostLowpass(3000.0);
        f->setPostLowpassQ(2.5);
    }
    std::vector<double> left(512);
    std::vector<double> right(512);
    for (int block = 0; block < 4; ++block)
    {
        if (block == 2)
        {
            frameStage.setBassBoost(3.0);
            blockStage.setBassBoost(3.0);
            frameFilters.setPostHighpass(10.0); // back to bypass: state cleared
            blockFilters.setPostHighpass(10.0);
        }
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            const double t = static_cast<double>(block * 512 + static_cast<int>(i));
            left[i] = 0.6 * std::sin(0.05 * t) + 0.2;
            right[i] = 0.4 * std::sin(0.31 * t);
        }
        std::vector<double> expectLeft = left;
        std::vector<double> expectRight = right;
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            frameStage.processFrame(expectLeft[i], expectRight[i]);
            frameFilters.processFrame(expectLeft[i], expectRight[i]);
        }
        blockStage.processBlock(left.data(), right.data(), 512);
        blockFilters.processBlock(left.data(), right.data(), 512);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ(left[i], expectLeft[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(right[i], expectRight[i]) << "block " << block << " frame " << i;
        }
    }
}

// ------------------------------------------------------------- post filters

TEST(PostFilterResponse, FourthOrderSlopesOfLowAndHighPass)
{
    struct Case
    {
        bool lowpass;
        double cornerHz;
        double nearHz; ///< one octave into the stop band
        double farHz;  ///< two octaves into the stop band
    };
    // Cascaded Butterworth sections: -6.02 dB at the corner and 24 dB per
    // octave further out (the bilinear transform makes the low-pass a little
    // steeper towards Nyquist: 24.2 dB from 2 to 4 kHz).
    const Case cases[] = {{true, 1000.0, 2000.0, 4000.0}, {false, 1000.0, 500.0, 250.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lowpass ? "low-pass" : "high-pass");
        PostFilters filters;
        filters.prepare(rate48k);
        if (c.lowpass)
            filters.setPostLowpass(c.cornerHz);
        else
            filters.setPostHighpass(c.cornerHz);
        const FrameProcessor run = [&](double& l, double& r) { filters.processFrame(l, r); };
        const double atCorner = measureGainDb(run, c.cornerHz, rate48k, 0.5);
        const double oneOctave = measureGainDb(run, c.nearHz, rate48k, 0.5);
        const double twoOctaves = measureGainDb(run, c.farHz, rate48k, 0.5);
        const double passBand = measureGainDb(run, c.lowpass ? 100.0 : 10000.0, rate48k, 0.5);
        EXPECT_NEAR(atCorner, -6.02, 0.1);
        EXPECT_NEAR(oneOctave - twoOctaves, 24.0, 0.5) << "slope per octave";
        EXPECT_LT(oneOctave, -23.0);
        EXPECT_NEAR(passBand, 0.0, 0.05);
    }
}

TEST(PostFilterResponse, CornerIsLimitedToFortyFivePercentOfTheRate)
{
    // At 32 kHz a low-pass set to 16 kHz runs at 0.45 x 32 kHz = 14.4 kHz:
    // -6.02 dB at 14.4 kHz and the same output as a filter set to 14.4 kHz.
    constexpr double rate32k = 32000.0;
    PostFilters limited;
    PostFilters exact;
    limited.prepare(rate32k);
    exact.prepare(rate32k);
    limited.setPostLowpass(16000.0);
    exact.setPostLowpass(14400.0);
    EXPECT_EQ(limited.getLowpassHz(), 16000.0);

    const double gain = measureGainDb([&](double& l, double& r) { limited.processFrame(l, r); },
                                      14400.0, rate32k, 0.5);
    EXPECT_NEAR(gain, -6.02, 0.1);
    EXPECT_EQ(limited.getEffectiveLowpassHz(), 14400.0);
    EXPECT_FALSE(limited.isLowpassBypassed());

    limited.prepare(rate32k);
    exact.prepare(rate32k);
    for (int n = 0; n < 2000; ++n)
    {
        const double x = std::sin(0.37 * n) + 0.3 * std::sin(2.9 * n);
        double la = x;
        double ra = -x;
        double lb = x;
        double rb = -x;
        limited.processFrame(la, ra);
        exact.processFrame(lb, rb);
        ASSERT_EQ(la, lb) << "frame " << n;
        ASSERT_EQ(ra, rb) << "frame " << n;
    }
}

TEST(PostFilterResponse, DefaultsBypassAndEngagingStartsFromClearedState)
{
    PostFilters filters;
    filters.prepare(rate48k);
    // Defaults are bypassed: the signal passes bit for bit.
    for (int n = 0; n < 100; ++n)
    {
        const double x = std::sin(0.5 * n);
        double l = x;
        double r = x;
        filters.processFrame(l, r);
        ASSERT_EQ(l, x);
    }

    // 17,999 Hz engages the low-pass; its first output must be that of a fresh
    // filter, so the state of earlier use is gone. Run audio through it, bypass
    // it (18,000 Hz) and let the bypass fade finish, then engage it again and
    // compare with a fresh twin.
    filters.setPostLowpass(17999.0);
    for (int n = 0; n < 100; ++n)
    {
        double l = 0.9;
        double r = -0.9;
        filters.processFrame(l, r);
    }
    EXPECT_FALSE(filters.isLowpassBypassed());
    filters.setPostLowpass(18000.0);
    double l = 0.25;
    double r = 0.25;
    filters.processFrame(l, r);
    EXPECT_TRUE(filters.isLowpassBypassed());
    for (int n = 0; n < 480; ++n)
    {
        l = 0.25;
        r = 0.25;
        filters.processFrame(l, r);
    }
    EXPECT_EQ(l, 0.25) << "bypassed once the 10 ms fade is over";

    filters.setPostLowpass(17999.0);
    PostFilters fresh;
    fresh.prepare(rate48k);
    fresh.setPostLowpass(17999.0);
    for (int n = 0; n < 50; ++n)
    {
        const double x = std::sin(1.3 * n);
        double la = x;
        double ra = x;
        double lb = x;
        double rb = x;
        filters.processFrame(la, ra);
        fresh.processFrame(lb, rb);
        ASSERT_EQ(la, lb) << "frame " << n << ": stale state after re-engaging";
    }

    // Q counts too: the default frequency with another Q is an active filter;
    // a non-finite Q falls back to 1/sqrt(2), which bypasses again.
    filters.setPostLowpass(18000.0);
    filters.setPostLowpassQ(2.0);
    filters.processFrame(l, r);
    EXPECT_FALSE(filters.isLowpassBypassed());
    filters.setPostLowpassQ(std::numeric_limits<double>::infinity());
    filters.processFrame(l, r);
    EXPECT_TRUE(filters.isLowpassBypassed());
    EXPECT_EQ(filters.getLowpassQ(), defaultQ);

    // Clamps: 1 Hz high-pass is the 10 Hz default (bypassed), 30 kHz low-pass
    // is 18 kHz, Q 100 is 10, Q 0 is 0.1.
    filters.setPostHighpass(1.0);
    filters.setPostHighpassQ(100.0);
    EXPECT_EQ(filters.getHighpassHz(), 10.0);
    EXPECT_EQ(filters.getHighpassQ(), 10.0);
    filters.setPostLowpass(30000.0);
    filters.setPostLowpassQ(0.0);
    EXPECT_EQ(filters.getLowpassHz(), 18000.0);
    EXPECT_EQ(filters.getLowpassQ(), 0.1);
}

TEST(PostFilterResponse, EngagingOrBypassingOneFilterFadesAndLeavesTheOtherAlone)
{
    // 150 Hz and 1 kHz through an engaged 100 Hz high-pass; the low-pass moves
    // between 12 kHz (engaged) and 18 kHz (bypassed). Neither change may step
    // further than the signal itself does, and the high-pass must run on
    // undisturbed: after the change's 10 ms fade the output equals that of a
    // twin that only ever had the high-pass.
    struct Case
    {
        const char* what;
        double lowpassBefore;
        double lowpassAfter;
    };
    const Case cases[] = {{"low-pass 12 kHz -> 18 kHz (bypassed)", 12000.0, 18000.0},
                          {"low-pass bypassed -> 12 kHz", 18000.0, 12000.0}};
    for (const Case& c : cases)
    {
        PostFilters filters;
        filters.prepare(rate48k);
        filters.setPostHighpass(100.0);
        filters.setPostLowpass(c.lowpassBefore);
        PostFilters highpassOnly;
        highpassOnly.prepare(rate48k);
        highpassOnly.setPostHighpass(100.0);

        const int change = 24000;
        const int total = change + 4800;
        std::vector<double> out(total);
        std::vector<double> twin(total);
        for (int n = 0; n < total; ++n)
        {
            if (n == change)
                filters.setPostLowpass(c.lowpassAfter);
            const double x = 0.3 * std::sin(2.0 * std::numbers::pi * 150.0 * n / rate48k) +
                             0.2 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / rate48k);
            double l = x;
            double r = x;
            filters.processFrame(l, r);
            out[static_cast<std::size_t>(n)] = l;
            double tl = x;
            double tr = x;
            highpassOnly.processFrame(tl, tr);
            twin[static_cast<std::size_t>(n)] = tl;
        }
        double ownStep = 0.0;
        double changeStep = 0.0;
        for (int n = 1; n < total; ++n)
        {
            const double step =
                std::abs(out[static_cast<std::size_t>(n)] - out[static_cast<std::size_t>(n - 1)]);
            (n < change ? ownStep : changeStep) = std::max(n < change ? ownStep : changeStep, step);
        }
        EXPECT_LT(changeStep, 1.5 * ownStep)
            << c.what << ": step " << changeStep / ownStep << "x the signal's own";
        if (c.lowpassAfter == 18000.0)
        {
            int differing = 0;
            for (int n = change + 480; n < total; ++n)
                differing += out[static_cast<std::size_t>(n)] != twin[static_cast<std::size_t>(n)];
            EXPECT_EQ(differing, 0) << c.what << ": the high-pass was disturbed";
        }
    }
}

// ------------------------------------------------------------ fixed storage

TEST(TapeChainAllocation, PerFrameAndPerBlockCallsAllocateNothing)
{
    {
        // The counter must see an allocation, or a zero below proves nothing.
        test::ScopedAllocationCounter probe;
        ::operator delete(::operator new(16));
        ASSERT_EQ(probe.count(), 1u);
    }

    constexpr std::uint32_t capacity = 48000;
    std::vector<double> bufferLeft(capacity);
    std::vector<double> bufferRight(capacity);
    for (std::uint32_t i = 0; i < capacity; ++i)
    {
        bufferLeft[i] = std::sin(0.01 * i);
        bufferRight[i] = std::cos(0.013 * i);
    }
    const LoopBufferView view{bufferLeft.data(), bufferRight.data(), capacity, 1000, 40000};
    std::vector<double> left(1024);
    std::vector<double> right(1024);

    TapeStopRamp ramp;
    TapeStage stage;
    PostFilters filters;
    NoteVoices notes;
    ramp.setMode(3);
    notes.prepare(rate48k);
    notes.reset(view.windowStart);
    notes.setNoteEnvelope(0.01, 0.1, 0.7, 0.2, false, 50.0);

    test::ScopedAllocationCounter allocations;
    // Every control call the audio thread may make, then whole blocks.
    stage.setTapeBias(0.5);
    stage.setTapePregain(2.0);
    stage.setBassBoost(6.0);
    stage.setBassFrequency(80.0);
    stage.setBassQ(1.0);
    filters.setPostHighpass(80.0);
    filters.setPostHighpassQ(0.9);
    filters.setPostLowpass(6000.0);
    filters.setPostLowpassQ(1.1);
    ramp.setMode(3);
    ramp.playbackChanged(false);
    notes.setNoteEnvelope(0.01, 0.1, 0.7, 0.2, false, 50.0);
    for (int note = 0; note < NoteVoices::noteCount; ++note)
        notes.noteOn(note, view, 5000.0, 1.0);
    for (int block = 0; block < 8; ++block)
    {
        if (block == 4)
        {
            for (int note = 0; note < NoteVoices::noteCount; note += 2)
                notes.noteOff(note);
            notes.wrapIntoWindow(2000, 30000);
            ramp.playbackChanged(true);
        }
        const LoopBufferView blockView{bufferLeft.data(), bufferRight.data(), capacity,
                                       block < 4 ? 1000u : 2000u, block < 4 ? 40000u : 30000u};
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            const double factor = ramp.next(0.01, rate48k);
            left[i] = 0.0;
            right[i] = 0.0;
            notes.processFrame(blockView, factor, 0.01, left[i], right[i]);
            stage.processFrame(left[i], right[i]);
            filters.processFrame(left[i], right[i]);
        }
        notes.processBlock(blockView, 1.0, 0.01, left.data(), right.data(), 1024);
        stage.processBlock(left.data(), right.data(), 1024);
        filters.processBlock(left.data(), right.data(), 1024);
    }
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_GT(notes.getActiveCount(), 0);
    EXPECT_TRUE(std::isfinite(left[1023]));
}

} // namespace
} // namespace vesk
