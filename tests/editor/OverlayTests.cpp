// The hold ring, the status toast and the CPU meter as plain objects: timing
// rules, particle bursts, the toast box, the meter's smoothing.
#include "CpuMeter.h"
#include "HoldRing.h"
#include "StatusToast.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

// Progress is the elapsed share of the duration: (10.5 - 10.0) / 1.0 gives 0.5. The hold completes
// on the first check with a key down at or after 11.0 and then goes inactive, so a later check
// returns nothing.
TEST(HoldRing, CompletesAtTheFirstCheckAfterTheDurationWithAKeyDown)
{
    HoldRing ring;
    ring.startHold("saving", "presets", "Z", 1.0, 10.0);
    EXPECT_EQ(ring.check(true, 10.5), HoldCheck::nothing);
    EXPECT_FLOAT_EQ(ring.getProgress(), 0.5f);
    EXPECT_EQ(ring.check(true, 10.99), HoldCheck::nothing);
    EXPECT_EQ(ring.check(true, 11.0), HoldCheck::completed);
    EXPECT_FLOAT_EQ(ring.getProgress(), 1.0f);
    EXPECT_FALSE(ring.isActive());
    EXPECT_EQ(ring.check(true, 11.1), HoldCheck::nothing)
        << "a completed hold runs its action once";
}

// The loop tries one release just before the 11.0 deadline and one after it. Both must cancel and
// reset progress to 0, so a late check with no key down never completes.
TEST(HoldRing, ReleasingTheKeysCancelsEvenAfterTheDuration)
{
    for (const double releaseAt : {10.99, 11.5})
    {
        HoldRing ring;
        ring.startHold("deleting", "loop", "Del", 1.0, 10.0);
        EXPECT_EQ(ring.check(true, 10.5), HoldCheck::nothing);
        EXPECT_EQ(ring.check(false, releaseAt), HoldCheck::cancelled) << releaseAt;
        EXPECT_FALSE(ring.isActive());
        EXPECT_FLOAT_EQ(ring.getProgress(), 0.0f);
    }
}

TEST(HoldRing, ResultsBurstAndFadeOut)
{
    struct Case
    {
        bool failed;
        std::size_t particles;
    };
    // A successful result bursts 64 particles and a failed one bursts 56.
    for (const Case c : {Case{false, 64}, Case{true, 56}})
    {
        HoldRing ring;
        // The bounds are 60 by 60 at (100, 100), so every particle must start at the centre, (130,
        // 130).
        ring.setBounds({100.0f, 100.0f, 60.0f, 60.0f});
        ring.showResult("clearing", "loop", c.failed, 0.45, true);
        EXPECT_TRUE(ring.isResultVisible());
        EXPECT_EQ(ring.isResultFailed(), c.failed);
        ASSERT_EQ(ring.getParticles().size(), c.particles);
        for (const auto& p : ring.getParticles())
        {
            EXPECT_EQ(p.position, juce::Point<float>(130.0f, 130.0f));
            const float speed = p.velocity.getDistanceFromOrigin();
            // The small tolerance lets a speed fall exactly on the 28 or 110 limit despite float
            // rounding.
            EXPECT_GE(speed, 28.0f - 1e-3f);
            EXPECT_LE(speed, 110.0f + 1e-3f);
        }
        // 0.45 s of result, then the particles live out their 1 s.
        int ticks = 0;
        // advance reports true while anything is still animating. The result alone spans 0.45 s,
        // which is 27 ticks at 60 Hz.
        while (ring.isResultVisible())
        {
            EXPECT_TRUE(ring.advance(1.0 / 60.0));
            ++ticks;
        }
        EXPECT_NEAR(ticks, 27, 1) << "0.45 s at 60 Hz";
        // The tick count is not reset here, so the total of about 60 shows that the particles' 1 s
        // is counted from the burst and overlaps the result time.
        while (ring.advance(1.0 / 60.0))
            ++ticks;
        EXPECT_NEAR(ticks, 60, 1) << "particles live 1 s";
        EXPECT_TRUE(ring.getParticles().empty());
    }
}

TEST(HoldRing, ParticlesAreCappedOldestFirst)
{
    HoldRing ring;
    ring.setBounds({0.0f, 0.0f, 60.0f, 60.0f});
    // Each burst is followed by a 0.01 s advance, so the particles from different bursts have
    // different ages.
    for (int i = 0; i < 13; ++i) // 13 x 64 = 832 > 768
    {
        ring.showResult("loading", "audio", false, 0.45, true);
        ring.advance(0.01);
    }
    // Thirteen bursts overshoot the cap, so the particle list must have been trimmed back to
    // exactly maxParticles.
    EXPECT_EQ(ring.getParticles().size(), HoldRing::maxParticles);
    // The oldest went first: the survivors have lived at most 12 ticks.
    for (const auto& p : ring.getParticles())
        EXPECT_GE(p.life, 1.0f - 0.12f - 1e-4f);
}

// Sampling every 0.01 over [-20, 20] checks that the noise stays within [-1, 1] and never moves by
// 0.05 or more between neighbouring samples.
TEST(HoldRing, ValueNoiseStaysInRangeAndIsContinuous)
{
    float previous = HoldRing::valueNoise(-20.0f);
    for (float u = -20.0f; u <= 20.0f; u += 0.01f)
    {
        const float n = HoldRing::valueNoise(u);
        ASSERT_GE(n, -1.0f);
        ASSERT_LE(n, 1.0f);
        EXPECT_LT(std::abs(n - previous), 0.05f) << u;
        previous = n;
    }
    // At whole numbers the noise is the hash itself.
    const float h0 = 43758.547f * std::sin(127.1f * (31.37f * 23.0f + 0.0f));
    // The expected value takes the fractional part of the same sine hash, in [0, 1), and maps it
    // to [-1, 1) with 2f - 1.
    EXPECT_FLOAT_EQ(HoldRing::valueNoise(0.0f), 2.0f * (h0 - std::floor(h0)) - 1.0f);
}

TEST(StatusToast, LifetimeHasAFloorAndANewMessageRestartsIt)
{
    StatusToast toast;
    // A 0.1 s lifetime is requested, but the toast survives at 50.19 and only hides at 50.2, so
    // lifetimes have a 0.2 s floor.
    toast.show("imported", 0, 0.1, 50.0);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_FALSE(toast.hideIfExpired(50.19));
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.hideIfExpired(50.2));
    EXPECT_FALSE(toast.isVisible());

    toast.show("first", 1, 2.0, 60.0);
    // The second show restarts the clock, so expiry moves to 61.5 + 2.0 = 63.5. At 62.5 the first
    // message would already be gone, and its error flag is replaced along with its text.
    toast.show("second", 0, 2.0, 61.5);
    EXPECT_FALSE(toast.hideIfExpired(62.5));
    EXPECT_EQ(toast.getText(), "second");
    EXPECT_FALSE(toast.isError());
    EXPECT_TRUE(toast.hideIfExpired(63.5));
}

TEST(StatusToast, BoxIsCentredAndClamped)
{
    struct Case
    {
        int windowWidth;
        juce::Rectangle<int> box;
    };
    // The width is the window minus 32, held between 120 and 640, and the box is centred at y 50
    // with height 32. For a 300 window the width is 268 at x 16. For 1000 it caps at 640, so x is
    // 180. For 100 it is raised to 120, so x is -10.
    for (const Case c : {Case{300, {16, 50, 268, 32}}, Case{1000, {180, 50, 640, 32}},
                         Case{100, {-10, 50, 120, 32}}, Case{840, {100, 50, 640, 32}}})
        EXPECT_EQ(StatusToast::boxFor(c.windowWidth), c.box) << c.windowWidth;
}

TEST(CpuMeter, RisesFastFallsSlowAndStepsOnePercentPerTick)
{
    CpuMeter meter;
    EXPECT_EQ(meter.shownPercent(), -1);
    // update returns true only when the shown percent changes. The first call adopts the load
    // directly, while the shown value starts at -1.
    EXPECT_TRUE(meter.update(40.0));
    EXPECT_DOUBLE_EQ(meter.smoothedPercent(), 40.0) << "the first tick takes the load as it is";
    EXPECT_EQ(meter.shownPercent(), 0) << "one step per tick from -1";
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(meter.update(40.0));
    // From -1 it takes 41 ticks, one step each, to reach 40.
    EXPECT_EQ(meter.shownPercent(), 40);
    EXPECT_FALSE(meter.update(40.0)) << "nothing changed";

    // A jump to 100: the smoothed value rises by 12 % of the gap per tick.
    meter.update(100.0);
    // The rise covers 12 % of the 60-point gap, giving 47.2, while the shown value still moves
    // only one step, to 41.
    EXPECT_NEAR(meter.smoothedPercent(), 40.0 + 60.0 * 0.12, 1e-9);
    EXPECT_EQ(meter.shownPercent(), 41);
    // A drop to 0 falls by 3 % of the gap per tick.
    const double before = meter.smoothedPercent();
    // Falling uses 3 % of the gap, so a drop decays four times slower than a rise.
    meter.update(0.0);
    EXPECT_NEAR(meter.smoothedPercent(), before - before * 0.03, 1e-9);
    // Out-of-range loads are clamped.
    CpuMeter clamped;
    // A load of 250 is clamped to 100 before smoothing, so the first tick stores 100.
    clamped.update(250.0);
    EXPECT_DOUBLE_EQ(clamped.smoothedPercent(), 100.0);
}

} // namespace
} // namespace vesk
