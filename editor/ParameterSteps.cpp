/*
 * Turns arrow-key steps and outside-drag positions into parameter values, using the editor's
 * per-parameter ranges. stepValue picks a rule by parameter. Length Mode and Bass Freq move by
 * whole units, and Loop Length and Rate go to their own helpers. The semitone-stepped filters
 * multiply by 2^(1/12), and the rest add step × s and clamp to editorRange. outsideDragValue maps
 * a 0..1 vertical position with the top as the maximum, and Rate, Volume and unquantised Loop
 * Length use their own curves. The LFO helpers adjust a slot's bounds, period and phase beside a
 * value change, and StepAccelerator holds the only state: the last press's direction and time.
 */
#include "ParameterSteps.h"

#include "ParamIndex.h"
#include "ParameterLfo.h"
#include "SettingsChoices.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk
{

namespace
{
/// Values within this of a whole quantum or knee count as on it, so float
/// error never pushes a value one unit too far.
constexpr double tolerance = 1e-9;
/// A quantised loop never grows past ten minutes.
constexpr double maxQuantizedLengthSeconds = 600.0;
// The shortest loop, 5 ms. It is also put under any allocation before that allocation is used as
// an upper clamp, so a range's max never falls below its min.
constexpr double minLoopLengthSeconds = 0.005;
/// The loop length's step changes from 1 ms to 0.1 s at 2 s.
constexpr double lengthKneeSeconds = 2.0;

// Zero counts as positive, so a step of 0 still moves upwards and a rate of 0 is treated as a
// positive rate.
double signOf(double x) noexcept
{
    return x < 0.0 ? -1.0 : 1.0;
}

/// Rounds to hundredths, half away from zero, ignoring float dust.
double roundHundredths(double x) noexcept
{
    // The 1e-7 nudge in the value's own direction makes a product that lands a hair short of .5
    // still round away from zero.
    return std::round(x * 100.0 + signOf(x) * 1e-7) / 100.0;
}

// Rounds to whole milliseconds; the loop length uses it only in its fine range at or below the
// knee.
double roundMilliseconds(double x) noexcept
{
    return std::round(x * 1000.0) / 1000.0;
}

// The knee is 2 s unless the allocation is shorter, in which case it sits at the allocation. For
// example, alloc 1.5 s gives a knee of 1.5 s, so the whole range steps by 1 ms.
double lengthKnee(double alloc) noexcept
{
    return std::clamp(lengthKneeSeconds, minLoopLengthSeconds,
                      std::max(alloc, minLoopLengthSeconds));
}

// n is the whole number of units in s, at least 1, so an accelerated step of 2.75 makes 2
// sub-steps. Quantised mode snaps to multiples of a quantum. Otherwise the length moves 1 ms below
// the knee and 0.1 s above it, clamped to 5 ms..alloc.
double stepLoopLength(double x, double s, const StepContext& context) noexcept
{
    const int n = std::max(1, static_cast<int>(std::floor(std::abs(s) + tolerance)));
    const double direction = signOf(s);
    if (context.lengthQuantizeMode != 0)
    {
        // q is the quantum in seconds: fraction × 240 / BPM. For example, a fraction of 0.25 at
        // 120 BPM gives 0.25 × 240 / 120 = 0.5 s.
        const double q = lengthQuantizeFraction(context.lengthQuantizeMode) * 4.0 * 60.0 /
                         std::clamp(context.lengthBpm, 1.0, 300.0);
        double next = x + direction * q * n;
        const double units = next / q;
        // Snaps onto the grid in the direction of travel, ceil going up and floor going down; the
        // tolerance keeps a value already on the grid where it is. For example, with q = 0.5 and x
        // = 1.3 stepping up once: 1.8 s is 3.6 units, ceil gives 4, so the result is 2.0 s.
        next = q * (direction > 0.0 ? std::ceil(units - tolerance) : std::floor(units + tolerance));
        // The result is at least one quantum and at most ten minutes, unless a single quantum is
        // already longer than that.
        return std::clamp(next, q, std::max(q, maxQuantizedLengthSeconds));
    }
    const double alloc = std::max(context.allocSeconds, minLoopLengthSeconds);
    const double knee = lengthKnee(alloc);
    // A step that reaches the knee from either side ends there, so holding
    // an arrow key never jumps from the fine range into the coarse one.
    const bool startsBelow = x < knee - tolerance;
    const bool startsAbove = x > knee + tolerance;
    // Each sub-step going up adds 1 ms below the knee (capped at the knee) and 0.1 s at or above
    // it. Going down subtracts 0.1 s above the knee (floored at the knee) and 1 ms at or below it.
    // For example, x = 2.0 at the knee stepping down gives 1.999.
    for (int i = 0; i < n; ++i)
    {
        if (direction > 0.0)
            x = x < knee - tolerance ? std::min(x + 0.001, knee) : x + 0.1;
        else
            x = x > knee + tolerance ? std::max(x - 0.1, knee) : x - 0.001;
        // Only the fine range is rounded, which drops the drift that repeated 0.001 additions
        // build up; values above the knee are left unrounded.
        if (x <= knee + tolerance)
            x = roundMilliseconds(x);
        // For example, x = 1.998 with n = 5 going up gives 1.999, then 2.000, and stops at 2.0 s.
        // A start exactly on the knee is not held there.
        if ((startsBelow || startsAbove) && std::abs(x - knee) <= tolerance)
            break;
    }
    return std::clamp(x, minLoopLengthSeconds, alloc);
}

// Below magnitude 0.125, the rate moves linearly by 0.01 per unit and can cross zero; it does the
// same at 0.125 when moving towards zero. Above that, it moves 0.1 semitone per unit on a log
// scale and keeps its sign.
double stepRate(double r, double s) noexcept
{
    const int n = std::max(1, static_cast<int>(std::floor(std::abs(s) + tolerance)));
    const double direction = signOf(s);
    const bool towardsZero = r != 0.0 && signOf(r) != direction;
    const double magnitude = std::abs(r);
    double next = 0.0;
    // The slightly larger bound lets a rate sitting at 0.125 enter the linear range when moving
    // towards zero. For example, 0.125 stepping down once gives roundHundredths(0.115) = 0.12.
    if (magnitude < 0.125 || (towardsZero && magnitude <= 0.125000001))
    {
        next = roundHundredths(r + direction * 0.01 * n);
    }
    else
    {
        // Snaps the current magnitude to the nearest tenth of a semitone, so repeated steps land
        // on the same points. For example, 1.0 is 0 semitones, and one step up gives 2^(0.1/12) ≈
        // 1.0058.
        const double tenths = std::round(12.0 * std::log2(magnitude) / 0.1) * 0.1;
        // signOf(r) × direction makes Up grow a positive rate and shrink a negative one's
        // magnitude, so Up always raises the signed value. For example, -1 stepping up gives about
        // -0.994.
        const double semis = tenths + signOf(r) * direction * n * 0.1;
        // The 0.125 floor keeps this branch from reaching zero; the next step towards zero from
        // there takes the linear branch.
        next = signOf(r) * std::clamp(std::pow(2.0, semis / 12.0), 0.125, 4.0);
    }
    return std::clamp(next, -4.0, 4.0);
}
} // namespace

bool isSemitoneStepped(int paramIndex) noexcept
{
    switch (paramIndex)
    {
    case ParamIndex::postLpf:
    case ParamIndex::postHpf:
    case ParamIndex::reverbInLpf:
    case ParamIndex::reverbInHpf:
    case ParamIndex::reverbDamping:
    case ParamIndex::reverbModFreq:
        return true;
    default:
        return false;
    }
}

bool canCarryLfo(int paramIndex) noexcept
{
    // Bass Freq steps by whole notes: a wave between them would not.
    return isLfoEvaluated(paramIndex) && paramIndex != ParamIndex::bassFreq;
}

ParamRange editorRange(int paramIndex, double allocSeconds) noexcept
{
    const double alloc = std::max(allocSeconds, minLoopLengthSeconds);
    // Input slots form one contiguous span of indices, so they are checked before the switch.
    if (paramIndex >= ParamIndex::firstInputSlot && paramIndex <= ParamIndex::lastInputSlot)
        return {0.0, 100.0, 1.0};
    switch (paramIndex)
    {
    case ParamIndex::pan:
        return {-1.0, 1.0, 0.05};
    case ParamIndex::volume:
        return {-160.0, 12.0, 1.0};
    case ParamIndex::recordKeep:
    case ParamIndex::recordNew:
    case ParamIndex::reverbSend:
    case ParamIndex::postLpfQ:
    case ParamIndex::postHpfQ:
    case ParamIndex::noteSustain:
        return {0.0, 1.0, 0.05};
    case ParamIndex::loopLength:
        return {minLoopLengthSeconds, alloc, 0.001};
    case ParamIndex::loopStart:
        return {0.0, alloc * 0.5, 0.1};
    case ParamIndex::rate:
        return {-4.0, 4.0, 0.01};
    case ParamIndex::fadeTime:
        return {0.0, 10.0, 0.01};
    case ParamIndex::tapeStop:
        return {0.0, 3.0, 1.0};
    case ParamIndex::tapeBias:
        return {-2.0, 2.0, 0.05};
    case ParamIndex::tapeGain:
        return {0.0, 16.0, 0.05};
    case ParamIndex::bassFreq:
        return {24.0, 60.0, 1.0};
    case ParamIndex::bassBoost:
        return {0.0, 24.0, 1.0};
    case ParamIndex::bassQ:
        return {0.25, 4.0, 0.05};
    case ParamIndex::postLpf:
    case ParamIndex::postHpf:
        return {20.0, 18000.0, 1.0};
    case ParamIndex::noteAttack:
    case ParamIndex::noteDecay:
    case ParamIndex::noteRelease:
        return {0.0, 20.0, 0.05};
    case ParamIndex::noteStart:
        return {0.0, 100.0, 1.0};
    case ParamIndex::dawSync:
        return {0.0, 1.0, 1.0};
    case ParamIndex::midiChannel:
        return {0.0, 17.0, 1.0};
    case ParamIndex::noteMode:
    case ParamIndex::recordMode:
        return {0.0, 1.0, 1.0};
    case ParamIndex::preset:
        return {0.0, 15.0, 1.0};
    case ParamIndex::lengthMode:
        return {0.0, 6.0, 1.0};
    case ParamIndex::globalLfo:
    case ParamIndex::recordChain:
        return {0.0, 1.0, 1.0};
    case ParamIndex::recordThreshold:
        return {-120.0, 0.0, 1.0};
    case ParamIndex::lengthBpm:
        return {1.0, 300.0, 1.0};
    case ParamIndex::input:
    case ParamIndex::dry:
    case ParamIndex::wet:
        return {-60.0, 24.0, 1.0};
    case ParamIndex::reverbPredelay:
        return {0.0, 300.0, 1.0};
    case ParamIndex::reverbInput:
        return {0.0, 100.0, 1.0};
    case ParamIndex::reverbInLpf:
        return {1.0, 20000.0, 1.0};
    case ParamIndex::reverbInHpf:
        return {1.0, 1000.0, 1.0};
    case ParamIndex::reverbDamping:
        return {10.0, 20000.0, 1.0};
    case ParamIndex::reverbModFreq:
        return {0.01, 4.0, 0.01};
    case ParamIndex::reverbModDepth:
        return {0.0, 10.0, 0.25};
    default:
        return {0.0, 1.0, 0.05};
    }
}

// Parameters without their own rule move by range.step × s, with the fractional accelerated s
// kept, then clamp. For example, Pan at 0.2 with s = 1.25 gives 0.2 + 0.0625 = 0.2625.
double stepValue(int paramIndex, double current, double s, const StepContext& context) noexcept
{
    const ParamRange range = editorRange(paramIndex, context.allocSeconds);
    const int n = std::max(1, static_cast<int>(std::floor(std::abs(s) + tolerance)));
    const double direction = signOf(s);
    // Length Mode rounds first, then moves n whole modes.
    if (paramIndex == ParamIndex::lengthMode)
        return std::clamp(std::round(current) + direction * n, 0.0, 6.0);
    if (paramIndex == ParamIndex::loopLength)
        return stepLoopLength(current, s, context);
    if (paramIndex == ParamIndex::rate)
        return stepRate(current, s);
    // Bass Freq moves exactly one note per press; acceleration is ignored.
    if (paramIndex == ParamIndex::bassFreq)
        return std::clamp(std::round(current) + direction, range.min, range.max);
    if (isSemitoneStepped(paramIndex))
    {
        // Zero or below restarts from the range's minimum, since multiplying zero would never move
        // it. The filter then moves one semitone per press, ignoring acceleration. For example,
        // 1000 Hz up gives about 1059.5 Hz.
        const double base = current <= 0.0 ? range.min : current;
        return std::clamp(base * std::pow(2.0, direction / 12.0), range.min, range.max);
    }
    return std::clamp(current + range.step * s, range.min, range.max);
}

double volumeForPosition(double v) noexcept
{
    v = std::clamp(v, 0.0, 1.0);
    // The top half is linear in dB. For example, v = 0.25 gives 12 − 6 = 6 dB.
    if (v <= 0.5)
        return 12.0 - 24.0 * v;
    // The bottom half goes through linear gain from 1 to 0. For example, v = 0.75 gives a gain of
    // 0.5, about −6.02 dB.
    const double linear = 1.0 - 2.0 * (v - 0.5);
    // Stops log10 from being taken of zero at the very bottom.
    if (linear <= 1e-8)
        return -160.0;
    return std::max(-160.0, 20.0 * std::log10(linear));
}

double snapDraggedRate(double rate) noexcept
{
    static constexpr double targets[] = {1.0, 0.5, 0.25, -0.25, -0.5, -1.0};
    static constexpr double exactWithin = 0.025;
    static constexpr double pullWithin = 0.18;
    double nearest = targets[0];
    // The first nearest target wins a tie, because only a strictly closer target replaces it.
    for (const double target : targets)
        if (std::abs(rate - target) < std::abs(rate - nearest))
            nearest = target;
    const double distance = std::abs(rate - nearest);
    if (distance <= exactWithin)
        return nearest;
    if (distance <= pullWithin)
    {
        // The offset is scaled by 1 − 0.72 × (1 − smoothstep(t)), which is 1 at the pull edge, so
        // the curve stays continuous. For example, rate 1.09 gives t = 0.5, smooth = 0.5 and a
        // factor of 0.64, so the result is 1.0576.
        const double t = distance / pullWithin;
        const double smooth = (3.0 - 2.0 * t) * t * t;
        rate = nearest + (rate - nearest) * (1.0 - 0.72 * (1.0 - smooth));
    }
    return std::clamp(rate, -4.0, 4.0);
}

double outsideDragValue(int paramIndex, double v, const StepContext& context) noexcept
{
    v = std::clamp(v, 0.0, 1.0);
    const ParamRange range = editorRange(paramIndex, context.allocSeconds);
    if (paramIndex == ParamIndex::rate)
        return snapDraggedRate(4.0 - 8.0 * v);
    if (paramIndex == ParamIndex::volume)
        return volumeForPosition(v);
    if (paramIndex == ParamIndex::loopLength && context.lengthQuantizeMode == 0)
    {
        // The top 70 % of the travel covers the long lengths down to 2 s, the
        // bottom 30 % the short ones, so short loops can be set by hand.
        static constexpr double kneeAt = 0.7;
        const double knee = std::clamp(lengthKneeSeconds, range.min, range.max);
        // For example, with alloc 60 s, v = 0.35 gives 60 − 58 × 0.5 = 31 s, v = 0.7 gives 2 s and
        // v = 1 gives 0.005 s.
        double value = v <= kneeAt ? range.max - (range.max - knee) * (v / kneeAt)
                                   : knee - (knee - range.min) * ((v - kneeAt) / (1.0 - kneeAt));
        if (value <= knee + tolerance)
            value = roundMilliseconds(value);
        return std::clamp(value, range.min, range.max);
    }
    // Linear with the top as the maximum; quantised Loop Length also takes this path. For example,
    // Pan at v = 0.25 gives 1 − 2 × 0.25 = 0.5.
    return range.max - (range.max - range.min) * v;
}

void widenLfoBounds(LfoSettings& slot, double value, const ParamRange& range) noexcept
{
    if (!slot.initialized || slot.enabled)
        return;
    // A swing stored high-to-low (a negative rate's) is taken in order
    // first: widening it must never shrink it.
    double lo = std::clamp(std::min({value, slot.min, slot.max}), range.min, range.max);
    double hi = std::clamp(std::max({value, slot.min, slot.max}), range.min, range.max);
    if (lo > hi)
        std::swap(lo, hi);
    slot.min = lo;
    slot.max = hi;
}

void stepLfoPeriod(LfoSettings& slot, double s, double nowSeconds) noexcept
{
    const double twoPi = 2.0 * std::numbers::pi;
    // The 1 ms floor keeps a zero period from dividing by zero.
    const double before = std::max(slot.period, 0.001);
    const double after = std::clamp(slot.period + 0.1 * s, 0.1, 120.0);
    // Keeps the angle 2π·t/period + phase unchanged at nowSeconds. For example, at t = 10 s with
    // the period going from 2 to 2.1, the phase gains 2π × (5 − 4.762) ≈ 1.496 rad.
    slot.phase += twoPi * nowSeconds / before - twoPi * nowSeconds / after;
    slot.period = after;
}

void stepLfoBound(LfoSettings& slot, bool upper, double s, const ParamRange& range, double current,
                  double nowSeconds) noexcept
{
    if (upper)
    {
        // Only the moved bound is clamped; the other is dragged to meet it, so min ≤ max holds
        // afterwards.
        slot.max = std::clamp(slot.max + range.step * s, range.min, range.max);
        if (slot.min > slot.max)
            slot.min = slot.max;
    }
    else
    {
        slot.min = std::clamp(slot.min + range.step * s, range.min, range.max);
        if (slot.min > slot.max)
            slot.max = slot.min;
    }
    alignLfoPhase(slot, nowSeconds, current);
}

// For example, four quick Up presses give 1, 1.25, 1.5 and 1.75, and the 29th and later give 8. A
// change of direction, or a gap of 160 ms or more, resets the step to 1.
double StepAccelerator::next(int direction, double nowMs) noexcept
{
    if (direction == lastDirection && nowMs - lastMs < repeatWindowMs)
        ++count;
    else
        count = 0;
    lastDirection = direction;
    lastMs = nowMs;
    return (direction < 0 ? -1.0 : 1.0) * std::clamp(1.0 + 0.25 * count, 1.0, 8.0);
}

} // namespace vesk
