// Parameter LFOs: evaluation, switch-on without a jump, and the grid queue.
#include "ParamIndex.h"
#include "ParameterLfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vesk
{
namespace
{

// The engine is shared by every copy of the lambda, so all draws advance one seeded sequence and
// repeat the same way each run.
LfoRandom seeded(unsigned seed)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

TEST(ParameterLfo, EvaluatesCentreForEmptyRangesAndZeroWhenUninitialised)
{
    // The fields are enabled, initialized, min, max, period and phase. With min equal to max, the
    // value stays at the centre at any time, and a slot that was never initialised evaluates to 0.
    LfoSettings flat{true, true, 2.0, 2.0, 3.0, 1.0};
    for (double t : {0.0, 0.7, 123.4})
        EXPECT_EQ(evaluateLfo(flat, t), 2.0);
    LfoSettings uninitialised{true, false, 5.0, 9.0, 3.0, 0.0};
    EXPECT_EQ(evaluateLfo(uninitialised, 10.0), 0.0);

    // With min 1, max -1 and a period of 4, the value is 1 a quarter period in (t=1) and -1 at
    // three quarters (t=3).
    LfoSettings swing{true, true, 1.0, -1.0, 4.0, 0.0}; // ends in either order
    EXPECT_NEAR(evaluateLfo(swing, 1.0), 1.0, 1e-12) << "a quarter period in";
    EXPECT_NEAR(evaluateLfo(swing, 3.0), -1.0, 1e-12);
    LfoSettings tinyPeriod{true, true, 0.0, 2.0, 0.0, 0.0};
    EXPECT_TRUE(std::isfinite(evaluateLfo(tinyPeriod, 5.0))) << "period floored at 1 ms";
}

TEST(ParameterLfo, SwitchingOnAVolumeLfoKeepsTheCurrentValue)
{
    const auto random = seeded(7);
    for (double t : {0.0, 12.5, 1000.25})
    {
        LfoSettings slot;
        // Switching on at -10 dB in the -160..12 range gives a band of ±3.6 dB around the current
        // value. The period is drawn from the random source between 20 and 40.
        toggleLfo(slot, true, ParamIndex::volume, -10.0, -160.0, 12.0, 0.01, t, random);
        EXPECT_TRUE(slot.enabled && slot.initialized);
        EXPECT_DOUBLE_EQ(slot.min, -13.6);
        EXPECT_DOUBLE_EQ(slot.max, -6.4);
        EXPECT_GE(slot.period, 20.0);
        EXPECT_LE(slot.period, 40.0);
        EXPECT_NEAR(evaluateLfo(slot, t), -10.0, 1e-9) << "no jump at switch-on, t=" << t;
        // It moves on smoothly: one 1,024-frame block later it is still close.
        EXPECT_NEAR(evaluateLfo(slot, t + 1024.0 / 48000.0), -10.0, 0.02);
    }
}

TEST(ParameterLfo, InitialRangesPerParameter)
{
    const auto random = seeded(3);
    struct Case
    {
        int index;
        double value, lo, hi, step, expectedMin, expectedMax;
    };
    // r is the frequency ratio of one 120th of an octave.
    const double r = std::pow(2.0, 1.0 / 120.0);
    // Rate 1 gets [1/r, r], and rate -2 gets [-2r, -2/r], ordered low to high. Rate 0 gets ±0.8.
    // Length 0.5 gets 1..60 and length 4 gets 4..60. Pan 0.95 gets 0.75..1.0, with the top held at
    // the range's edge.
    for (const Case& c : {Case{ParamIndex::rate, 1.0, -4.0, 4.0, 0.0001, 1.0 / r, r},
                          Case{ParamIndex::rate, -2.0, -4.0, 4.0, 0.0001, -2.0 * r, -2.0 / r},
                          Case{ParamIndex::rate, 0.0, -4.0, 4.0, 0.0001, -0.8, 0.8},
                          Case{ParamIndex::loopLength, 0.5, 0.005, 60.0, 0.001, 1.0, 60.0},
                          Case{ParamIndex::loopLength, 4.0, 0.005, 60.0, 0.001, 4.0, 60.0},
                          Case{ParamIndex::pan, 0.95, -1.0, 1.0, 0.001, 0.75, 1.0}})
    {
        LfoSettings slot;
        initialiseLfo(slot, c.index, c.value, c.lo, c.hi, c.step, random);
        EXPECT_NEAR(slot.min, c.expectedMin, 1e-12) << c.index << " at " << c.value;
        EXPECT_NEAR(slot.max, c.expectedMax, 1e-12) << c.index << " at " << c.value;
    }
    // A disabled but initialised slot keeps every field, so settings a user already has are not
    // replaced.
    LfoSettings kept{false, true, 3.0, 4.0, 5.0, 6.0};
    initialiseLfo(kept, ParamIndex::pan, 0.0, -1.0, 1.0, 0.001, random);
    EXPECT_EQ(kept, (LfoSettings{false, true, 3.0, 4.0, 5.0, 6.0})) << "an initialised slot is left alone";
}

TEST(ParameterLfo, PhaseAlignmentContinuesInTheNearerDirection)
{
    LfoSettings slot{true, true, -1.0, 1.0, 8.0, 0.0};
    const double t = 3.0;
    const double before = evaluateLfo(slot, t);
    // Each level is crossed twice per period, once rising and once falling. The direction is
    // sampled 0.01 s ahead so the aligned phase can be checked to pick the crossing going the same
    // way.
    const double rising = evaluateLfo(slot, t + 0.01) > before;
    alignLfoPhase(slot, t, 0.2);
    EXPECT_NEAR(evaluateLfo(slot, t), 0.2, 1e-12);
    EXPECT_EQ(evaluateLfo(slot, t + 0.01) > 0.2, rising) << "keeps the direction it was going";

    // A flat range cannot reach 0.2, so alignment leaves its phase untouched.
    LfoSettings flat{true, true, 1.0, 1.0, 8.0, 0.5};
    alignLfoPhase(flat, t, 0.2);
    EXPECT_EQ(flat.phase, 0.5) << "an empty range keeps its phase";
}

TEST(GridLfoQueue, HoldsTheNewest256InOrder)
{
    GridLfoQueue queue;
    std::vector<GridLfoUpdate> taken;
    taken.reserve(GridLfoQueue::capacity);
    // 257 updates go into a queue that holds 256, and the handle's second argument records the
    // push order.
    for (int i = 0; i < 257; ++i)
    {
        GridLfoUpdate update;
        update.voice = makeVoiceHandle(1, static_cast<std::uint32_t>(i));
        queue.push(update);
    }
    queue.takeAll(taken);
    ASSERT_EQ(taken.size(), 256u);
    // Update 0 was dropped, so 1..256 come out oldest first.
    EXPECT_EQ(voiceHandleSlot(taken.front().voice), 1u) << "the oldest was pushed out";
    EXPECT_EQ(voiceHandleSlot(taken.back().voice), 256u);
    // Taking from the empty queue leaves the vector empty, so takeAll replaces its contents rather
    // than appending.
    queue.takeAll(taken);
    EXPECT_TRUE(taken.empty());
}

} // namespace
} // namespace vesk
