// A voice's mix stage (volume, constant-power pan) and its reverb send ramp.
#include "VoiceMix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace vesk
{
namespace
{

static constexpr double rate = 48000.0;
static constexpr double pi = 3.141592653589793;

// One frame of (1, 1) through the stage: returns the (left, right) gains it applied.
PanGains frameGains(VoiceMix& mix)
{
    double left = 1.0;
    double right = 1.0;
    mix.processFrame(left, right);
    return {left, right};
}

VoiceMix preparedMix()
{
    VoiceMix mix;
    mix.prepare(rate);
    return mix;
}

TEST(VoiceMixPan, GainsAtLeftCentreAndRight)
{
    struct Case
    {
        double pan;
        double left;
        double right;
        double tolerance;
    };
    const Case cases[] = {
        {-1.0, 1.0, 0.0, 0.0}, // hard left: nothing on the right, exactly
        {0.0, 0.7071067811865476, 0.7071067811865476, 0.0},
        {1.0, 0.0, 1.0, 0.0}, // hard right: nothing on the left, exactly
        {-0.5, std::cos(pi / 8), std::sin(pi / 8), 1e-15},
        {0.5, std::cos(3 * pi / 8), std::sin(3 * pi / 8), 1e-15},
        {-7.0, 1.0, 0.0, 0.0}, // clamped to -1
        {INFINITY, 0.0, 1.0, 0.0},
    };
    for (const Case& c : cases)
    {
        VoiceMix mix = preparedMix();
        ASSERT_EQ(mix.setPan(c.pan, 0.0), EngineStatus::ok);
        mix.beginBlock();
        const PanGains g = frameGains(mix);
        EXPECT_NEAR(g.left, c.left, c.tolerance) << "pan " << c.pan;
        EXPECT_NEAR(g.right, c.right, c.tolerance) << "pan " << c.pan;
    }
}

TEST(VoiceMixPan, FreshStageIsUnityGainAtCentre)
{
    // A voice replaced by a default-constructed one must sound at 0 dB in the centre.
    VoiceMix fresh;
    fresh.beginBlock();
    const PanGains g = frameGains(fresh);
    EXPECT_EQ(g.left, 0.7071067811865476);
    EXPECT_EQ(g.right, 0.7071067811865476);
    EXPECT_EQ(fresh.volumeTargetDb(), 0.0);
    EXPECT_EQ(fresh.panTarget(), 0.0);
}

TEST(VoiceMixPan, ConstantPowerAcrossTheField)
{
    for (int i = 0; i <= 40; ++i)
    {
        const double pan = -1.0 + i * 0.05;
        const PanGains g = panGains(pan);
        EXPECT_NEAR(g.left * g.left + g.right * g.right, 1.0, 1e-15) << "pan " << pan;
    }
}

TEST(VoiceMixPan, RampsOverItsSlewTime)
{
    // From centre to hard right over 0.01 s = 480 frames: the pan value moves linearly,
    // so the right gain at frame k is sin((1 + (k+1)/480) x pi/4).
    VoiceMix mix = preparedMix();
    mix.setPan(1.0, 0.01);
    mix.beginBlock();
    for (int k = 0; k < 480; ++k)
    {
        const PanGains g = frameGains(mix);
        const double pan = (k + 1) / 480.0;
        EXPECT_NEAR(g.right, std::sin((1.0 + pan) * pi / 4), 1e-12) << "frame " << k;
    }
    EXPECT_EQ(mix.panCurrent(), 1.0);
    const PanGains end = frameGains(mix);
    EXPECT_EQ(end.left, 0.0);
    EXPECT_EQ(end.right, 1.0);
}

TEST(VoiceMixVolume, SmoothingReachesItsTargetExactly)
{
    struct Case
    {
        double dB;
        double slewSeconds;
        double targetGain;
    };
    const Case cases[] = {
        {-6.0, 0.01, std::pow(10.0, -6.0 / 20.0)},
        {12.0, 0.05, VoiceMix::maxVolumeGain},
        {20.0, 0.001, VoiceMix::maxVolumeGain}, // capped at +12 dB
        {-INFINITY, 0.02, 0.0},
    };
    for (const Case& c : cases)
    {
        VoiceMix mix = preparedMix();
        mix.setPan(-1.0, 0.0); // left gain exactly 1, so the left output is the volume gain
        mix.setVolumeDb(c.dB, c.slewSeconds);
        mix.beginBlock();
        const auto frames = static_cast<int>(std::llround(c.slewSeconds * rate));
        for (int k = 0; k < frames - 1; ++k)
        {
            const double expected = 1.0 + (c.targetGain - 1.0) * (k + 1) / frames;
            const double g = frameGains(mix).left;
            ASSERT_NEAR(g, expected, 1e-12) << c.dB << " dB, frame " << k;
            ASSERT_NE(g, c.targetGain) << c.dB << " dB arrived early at frame " << k;
        }
        EXPECT_EQ(frameGains(mix).left, c.targetGain) << c.dB << " dB, last ramp frame";
        EXPECT_EQ(frameGains(mix).left, c.targetGain) << c.dB << " dB, after the ramp";
        EXPECT_EQ(mix.volumeCurrentGain(), c.targetGain);
    }
}

TEST(VoiceMixVolume, CapsAtPlusTwelveAndRefusesNaN)
{
    VoiceMix mix = preparedMix();
    EXPECT_EQ(mix.volumeTargetGain(), 1.0);
    EXPECT_EQ(mix.volumeTargetDb(), 0.0);

    EXPECT_EQ(mix.setVolumeDb(40.0, 0.0), EngineStatus::ok);
    EXPECT_EQ(mix.volumeTargetGain(), VoiceMix::maxVolumeGain);
    EXPECT_NEAR(mix.volumeTargetDb(), 12.0, 1e-12);
    EXPECT_EQ(mix.setVolumeDb(INFINITY, 0.0), EngineStatus::ok);
    EXPECT_EQ(mix.volumeTargetGain(), VoiceMix::maxVolumeGain);

    EXPECT_EQ(mix.setVolumeDb(-INFINITY, 0.0), EngineStatus::ok);
    EXPECT_EQ(mix.volumeTargetGain(), 0.0);
    EXPECT_EQ(mix.volumeTargetDb(), VoiceMix::silentDb);

    EXPECT_EQ(mix.setVolumeDb(-3.0, 0.0), EngineStatus::ok);
    EXPECT_EQ(mix.setVolumeDb(NAN, 0.0), EngineStatus::invalidArgument);
    EXPECT_EQ(mix.setVolumeDb(6.0, NAN), EngineStatus::invalidArgument);
    EXPECT_NEAR(mix.volumeTargetDb(), -3.0, 1e-12) << "a refused value keeps the old target";

    EXPECT_EQ(mix.setPan(0.25, 0.0), EngineStatus::ok);
    EXPECT_EQ(mix.setPan(NAN, 0.0), EngineStatus::invalidArgument);
    EXPECT_EQ(mix.setPan(0.5, NAN), EngineStatus::invalidArgument);
    EXPECT_EQ(mix.panTarget(), 0.25);

    // What reaches the audio is the last accepted request.
    mix.setPan(-1.0, 0.0);
    mix.beginBlock();
    EXPECT_NEAR(frameGains(mix).left, std::pow(10.0, -3.0 / 20.0), 1e-15);
}

TEST(VoiceMixVolume, RequestsTakeEffectAtTheNextBlock)
{
    // Setters may run on another thread: the audio side only picks requests up in
    // beginBlock, so the frames of a block in progress keep the old gains.
    VoiceMix mix = preparedMix();
    mix.setPan(-1.0, 0.0);
    mix.beginBlock();
    mix.setVolumeDb(-INFINITY, 0.0);
    EXPECT_EQ(frameGains(mix).left, 1.0);
    mix.beginBlock();
    EXPECT_EQ(frameGains(mix).left, 0.0);
    EXPECT_EQ(mix.volumeCurrentDb(), VoiceMix::silentDb);
}

TEST(VoiceMixVolume, NewSlewRestartsTheRampFromTheCurrentGain)
{
    // Halfway through a 480-frame fade to silence, a jump back to 0 dB lands at once.
    VoiceMix mix = preparedMix();
    mix.setPan(-1.0, 0.0);
    mix.setVolumeDb(-INFINITY, 0.01);
    mix.beginBlock();
    for (int k = 0; k < 240; ++k)
        frameGains(mix);
    EXPECT_NEAR(mix.volumeCurrentGain(), 0.5, 1e-12);
    mix.setVolumeDb(0.0, 0.0);
    mix.beginBlock();
    EXPECT_EQ(frameGains(mix).left, 1.0);

    // And a slower ramp from there covers the rest in its own time (960 frames).
    mix.setVolumeDb(-INFINITY, 0.02);
    mix.beginBlock();
    for (int k = 0; k < 959; ++k)
        frameGains(mix);
    EXPECT_GT(mix.volumeCurrentGain(), 0.0);
    EXPECT_EQ(frameGains(mix).left, 0.0);
}

TEST(VoiceMixSend, LevelClampsAndRefusesNaN)
{
    struct Case
    {
        double level;
        double stored;
    };
    const Case cases[] = {{0.3, 0.3}, {1.5, 1.0}, {-0.2, 0.0}, {INFINITY, 1.0}, {0.01, 0.01}};
    for (const Case& c : cases)
    {
        SendRamp send;
        EXPECT_EQ(send.setLevel(c.level), EngineStatus::ok);
        EXPECT_EQ(send.targetLevel(), c.stored);
        EXPECT_EQ(send.setLevel(NAN), EngineStatus::invalidArgument);
        EXPECT_EQ(send.targetLevel(), c.stored);
        send.beginBlock(1);
        EXPECT_EQ(send.level(), c.stored) << "one-step ramp: the new level applies at once";
        EXPECT_FALSE(send.isRamping());
    }
}

TEST(VoiceMixSend, RampsLinearlyAndAdvancesLikeFrames)
{
    SendRamp send;
    send.setLevel(1.0);
    send.beginBlock(4);
    EXPECT_TRUE(send.isRamping());
    const double expected[] = {0.25, 0.5, 0.75, 1.0, 1.0};
    for (double e : expected)
        EXPECT_EQ(send.nextLevel(), e);
    EXPECT_FALSE(send.isRamping());

    // advance(n) lands where n single frames would.
    SendRamp a;
    SendRamp b;
    a.setLevel(0.9);
    b.setLevel(0.9);
    a.beginBlock(1000);
    b.beginBlock(1000);
    for (int i = 0; i < 333; ++i)
        a.nextLevel();
    b.advance(333);
    EXPECT_NEAR(a.level(), b.level(), 1e-14) << "333 additions against one multiplication";
    b.advance(5000);
    EXPECT_EQ(b.level(), 0.9);
    EXPECT_FALSE(b.isRamping());

    // clear() drops to 0 without a ramp, whatever the ramp length.
    b.clear();
    b.beginBlock(1000);
    EXPECT_EQ(b.level(), 0.0);
    EXPECT_FALSE(b.isRamping());
}

} // namespace
} // namespace vesk
