// The strip's numbers: arrow-key steps (knee, semitones, quantum), their
// acceleration, the outside drag's mapping with the rate snap, and the LFO
// bound rules that go with value changes.
#include "ParamIndex.h"
#include "ParameterSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vesk
{
namespace
{

// Multiplying by 2^(1/12) gives one equal-tempered semitone, the expected per-press step for the
// frequency cases.
double semitoneUp(double x)
{
    return x * std::pow(2.0, 1.0 / 12.0);
}

TEST(ParameterSteps, OneStepOfEachRule)
{
    struct Case
    {
        int param;
        double value;
        double s;
        double expected;
        const char* why;
    };
    // Every case below shares this default context, so the loop length is bounded only by its
    // limits, not by a quantum.
    const StepContext free; // no quantize, 60 s allocated
    // The loop length knee sits at 2 s, with 1 ms units below it and 0.1 s above, and a step never
    // crosses it. For example, 1.990 + 8 ms gives 1.998, while 1.996 + 8 ms stops at 2.0. The rate
    // steps linearly by 0.01 below 0.125 and by tenths of a semitone above. The pan unit is 0.05,
    // so a step of -1.25 moves it by -0.0625.
    const Case cases[] = {
        {ParamIndex::loopLength, 1.999, 1.0, 2.0, "1 ms below the knee"},
        {ParamIndex::loopLength, 2.0, 1.0, 2.1, "0.1 s above the knee"},
        {ParamIndex::loopLength, 2.0, -1.0, 1.999, "1 ms going down from the knee"},
        {ParamIndex::loopLength, 2.05, -1.0, 2.0, "a step across the knee stops at it"},
        {ParamIndex::loopLength, 1.990, 8.0, 1.998, "n units one by one"},
        {ParamIndex::loopLength, 1.996, 8.0, 2.0, "units stop at the knee"},
        {ParamIndex::loopLength, 59.95, 1.0, 60.0, "clamped to the allocation"},
        {ParamIndex::loopLength, 0.005, -1.0, 0.005, "never below 5 ms"},
        {ParamIndex::rate, 0.12, 1.0, 0.13, "linear below 0.125"},
        {ParamIndex::rate, 1.0, 1.0, std::pow(2.0, 0.1 / 12.0), "a tenth of a semitone"},
        {ParamIndex::rate, -0.125, 1.0, -0.12, "towards zero at 0.125: linear, rounded away"},
        {ParamIndex::rate, 0.0, -1.0, -0.01, "through zero linearly"},
        {ParamIndex::rate, 4.0, 1.0, 4.0, "capped at 4"},
        {ParamIndex::rate, 1.0, 2.0, std::pow(2.0, 0.2 / 12.0), "two units"},
        {ParamIndex::bassFreq, 36.0, 8.0, 37.0, "one note whatever the acceleration"},
        {ParamIndex::bassFreq, 60.0, 1.0, 60.0, "notes stop at 60"},
        {ParamIndex::postLpf, 1000.0, 8.0, semitoneUp(1000.0), "one semitone per press"},
        {ParamIndex::postLpf, 18000.0, 1.0, 18000.0, "clamped to 18 kHz"},
        {ParamIndex::reverbModFreq, 0.0, 1.0, semitoneUp(0.01), "zero starts from the minimum"},
        {ParamIndex::volume, 0.0, 1.0, 1.0, "1 dB"},
        {ParamIndex::volume, 11.5, 1.0, 12.0, "up to +12 dB"},
        {ParamIndex::pan, 0.0, -1.25, -0.0625, "the accelerated step scales the unit"},
        {ParamIndex::reverbModDepth, 8.0, 1.0, 8.25, "0.25 ms"},
        {ParamIndex::lengthMode, 6.0, 1.0, 6.0, "modes stop at 6"},
        {ParamIndex::lengthMode, 2.0, -2.5, 0.0, "n = floor of the step"},
        {ParamIndex::firstInputSlot, 99.0, 8.0, 100.0, "input slots stop at 100 %"},
    };
    // Each case prints its reason on failure. The 1e-9 tolerance absorbs the rounding in the
    // pow-based expectations.
    for (const Case& c : cases)
        EXPECT_NEAR(stepValue(c.param, c.value, c.s, free), c.expected, 1e-9) << c.why;
}

TEST(ParameterSteps, QuantizedLoopLengthMovesOnWholeQuanta)
{
    StepContext quarters;
    // With one quantum of 0.5 s, a step adds whole quanta and then snaps to the grid. So 1.2 + 0.5
    // = 1.7 goes up to 2.0, and 1.2 - 0.5 = 0.7 goes down to 0.5.
    quarters.lengthQuantizeMode = 4; // a quarter of a bar: one beat
    quarters.lengthBpm = 120.0;      // 0.5 s a beat
    EXPECT_NEAR(stepValue(ParamIndex::loopLength, 1.2, 1.0, quarters), 2.0, 1e-9)
        << "1.2 + 0.5 rounds up to 2.0";
    EXPECT_NEAR(stepValue(ParamIndex::loopLength, 1.2, -1.0, quarters), 0.5, 1e-9)
        << "1.2 - 0.5 rounds down to 0.5";
    EXPECT_NEAR(stepValue(ParamIndex::loopLength, 0.5, -1.0, quarters), 0.5, 1e-9)
        << "never below one quantum";
    // Three quanta from 1.0 is 1.0 + 3 * 0.5 = 2.5. The next case shows the result stopping at 600
    // s.
    EXPECT_NEAR(stepValue(ParamIndex::loopLength, 1.0, 3.0, quarters), 2.5, 1e-9);
    EXPECT_NEAR(stepValue(ParamIndex::loopLength, 599.8, 1.0, quarters), 600.0, 1e-9);
}

TEST(ParameterSteps, RepeatsAccelerateUpToEightUnits)
{
    // Each repeat 150 ms after the previous one in the same direction adds 0.25 to the step size.
    // Repeat 28 reaches exactly 1 + 28 * 0.25 = 8, the cap.
    StepAccelerator accelerator;
    double now = 1000.0;
    EXPECT_EQ(accelerator.next(1, now), 1.0);
    for (int i = 1; i <= 28; ++i)
    {
        now += 150.0;
        const double s = accelerator.next(1, now);
        EXPECT_EQ(s, std::min(8.0, 1.0 + 0.25 * i)) << "repeat " << i;
    }
    EXPECT_EQ(accelerator.repeatCount(), 28);
    EXPECT_EQ(accelerator.next(1, now + 150.0), 8.0) << "capped";
    // A reversal resets the step to a single unit. A 160 ms gap also resets it, so the repeat
    // window lies between 150 and 160 ms.
    EXPECT_EQ(accelerator.next(-1, now + 200.0), -1.0) << "a new direction starts over";
    EXPECT_EQ(accelerator.next(-1, now + 360.0), -1.0) << "160 ms apart starts over";
}

TEST(ParameterSteps, OutsideDragMapsThePosition)
{
    const StepContext free;
    struct Case
    {
        int param;
        double v;
        double expected;
        double tolerance;
        const char* why;
    };
    // The position v runs from 0 at the top to 1 at the bottom. For the rate, 0.5 maps to 0 and 0
    // maps to 4, and within 0.025 of the point for 1 the value snaps to 1. For the volume, the
    // lower half is linear in amplitude, so 0.75 gives half the amplitude, about -6 dB. For the
    // loop length, 0 to 0.7 is linear from 60 s down to the 2 s knee, so 0.35 gives 31 s.
    const Case cases[] = {
        {ParamIndex::rate, 0.6, -0.8, 1e-12, "0.2 from -1: no pull"},
        {ParamIndex::rate, 0.61, -0.902, 0.0005, "pulled towards -1"},
        {ParamIndex::rate, 0.375, 1.0, 1e-12, "within 0.025 of 1: exactly 1"},
        {ParamIndex::rate, 0.5, 0.0, 1e-12, "the middle is 0"},
        {ParamIndex::rate, -1.0, 4.0, 1e-12, "v clamped to 0"},
        {ParamIndex::volume, 0.0, 12.0, 1e-12, "top"},
        {ParamIndex::volume, 0.5, 0.0, 1e-12, "middle"},
        {ParamIndex::volume, 0.75, 20.0 * std::log10(0.5), 1e-9, "half way down the lower half"},
        {ParamIndex::volume, 1.0, -160.0, 1e-12, "bottom is silence"},
        {ParamIndex::loopLength, 0.0, 60.0, 1e-12, "top is the allocation"},
        {ParamIndex::loopLength, 0.35, 31.0, 1e-9, "half way to the knee"},
        {ParamIndex::loopLength, 0.7, 2.0, 1e-12, "the knee at 0.7"},
        {ParamIndex::loopLength, 0.9, 0.67, 1e-12, "below the knee in whole ms"},
        {ParamIndex::loopLength, 1.0, 0.005, 1e-12, "bottom is 5 ms"},
        {ParamIndex::pan, 0.25, 0.5, 1e-12, "max - (max - min) v"},
        {ParamIndex::fadeTime, 1.0, 0.0, 1e-12, "bottom is the minimum"},
    };
    // Tolerances differ per case because the pulled rate case is only approximate, while the
    // snapped and linear cases are exact.
    for (const Case& c : cases)
        EXPECT_NEAR(outsideDragValue(c.param, c.v, free), c.expected, c.tolerance) << c.why;
}

TEST(ParameterSteps, ValueChangesWidenOnlyInitialisedDisabledLfos)
{
    const ParamRange pan = editorRange(ParamIndex::pan, 60.0);
    // Only an LFO that is initialised but not enabled has its bounds widened. Here a value of 0.5
    // lies above the 0.2 maximum, so only the maximum moves.
    LfoSettings idle{false, true, -0.2, 0.2, 20.0, 0.0};
    widenLfoBounds(idle, 0.5, pan);
    EXPECT_DOUBLE_EQ(idle.min, -0.2);
    EXPECT_DOUBLE_EQ(idle.max, 0.5);

    LfoSettings running{true, true, -0.2, 0.2, 20.0, 0.0};
    widenLfoBounds(running, 0.5, pan);
    EXPECT_DOUBLE_EQ(running.max, 0.2) << "an enabled LFO's bounds are not touched";

    LfoSettings fresh{};
    widenLfoBounds(fresh, 0.5, pan);
    EXPECT_FALSE(fresh.initialized);
    EXPECT_DOUBLE_EQ(fresh.max, 1.0) << "a never-initialised slot is left alone";

    // The swapped pair is ordered first, and then the value 3.0 is clamped to pan's upper limit of
    // 1.0 before it widens the maximum.
    LfoSettings reversed{false, true, 0.9, -0.9, 20.0, 0.0};
    widenLfoBounds(reversed, 3.0, pan);
    EXPECT_DOUBLE_EQ(reversed.min, -0.9) << "reversed pairs come out ordered";
    EXPECT_DOUBLE_EQ(reversed.max, 1.0) << "clamped to the range";
}

TEST(ParameterSteps, LfoPeriodAndBoundStepsKeepTheWaveInPlace)
{
    // The wave's value is the lower bound plus a sine rescaled from [-1, 1] to [0, 1], times the
    // span. It works the same for swapped bounds.
    const auto valueAt = [](const LfoSettings& slot, double t)
    {
        return std::min(slot.min, slot.max) +
               (std::sin(2.0 * std::numbers::pi * t / slot.period + slot.phase) + 1.0) / 2.0 *
                   std::abs(slot.max - slot.min);
    };
    LfoSettings slot{true, true, -0.5, 0.5, 20.0, 0.3};
    const double t = 1234.5;
    const double before = valueAt(slot, t);
    // After the period changes, the phase must be re-fitted so the wave at time t keeps the value
    // it had before.
    stepLfoPeriod(slot, 8.0, t);
    EXPECT_NEAR(slot.period, 20.8, 1e-12);
    EXPECT_NEAR(valueAt(slot, t), before, 1e-9) << "no jump at the moment of the change";
    // A large negative step leaves the period at its 0.1 floor rather than reaching zero or going
    // negative.
    stepLfoPeriod(slot, -2000.0, t);
    EXPECT_NEAR(slot.period, 0.1, 1e-12);

    const ParamRange pan = editorRange(ParamIndex::pan, 60.0);
    LfoSettings bounds{true, true, -0.5, 0.5, 20.0, 0.0};
    // Thirty units on the lower bound overshoot pan's limit of 1.0, so the lower bound clamps
    // there and the upper bound is raised to match.
    stepLfoBound(bounds, false, 30.0, pan, 0.4, t);
    EXPECT_NEAR(bounds.min, 1.0, 1e-12) << "the lower bound clamps at the range";
    EXPECT_NEAR(bounds.max, 1.0, 1e-12) << "and pushes the upper bound along";
    LfoSettings fit{true, true, -0.5, 0.5, 20.0, 0.0};
    // Two pan units of 0.05 take the upper bound from 0.5 to 0.4. The phase is then re-fitted so
    // the wave at t passes through the current value of 0.1.
    stepLfoBound(fit, true, -2.0, pan, 0.1, t);
    EXPECT_NEAR(fit.max, 0.4, 1e-12);
    EXPECT_NEAR(valueAt(fit, t), 0.1, 1e-9) << "the phase is re-fitted to the current value";
}

} // namespace
} // namespace vesk
