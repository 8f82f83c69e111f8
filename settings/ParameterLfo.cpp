/*
 * Evaluates the parameter sine LFOs and prepares them when they are switched on. toggleLfo calls
 * initialiseLfo once per slot to fix its range, period and random phase, then alignLfoPhase
 * rewrites the phase so evaluateLfo at that moment returns the parameter's current value.
 * GridLfoQueue is a fixed ring of requests under a spin lock: push overwrites the oldest entry
 * when full, and takeAll empties the ring in order.
 */
#include "ParameterLfo.h"

#include "ParamIndex.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace vesk
{

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
// A zero or negative period is raised to 1 ms, which keeps the angular rate finite.
constexpr double minimumPeriod = 0.001;

double angularRate(const LfoSettings& slot) noexcept
{
    return twoPi / std::max(slot.period, minimumPeriod);
}
} // namespace

double evaluateLfo(const LfoSettings& slot, double timeSeconds) noexcept
{
    if (!slot.initialized)
        return 0.0;
    const double lo = std::min(slot.min, slot.max);
    const double hi = std::max(slot.min, slot.max);
    const double amplitude = (hi - lo) / 2.0;
    const double centre = (hi + lo) / 2.0;
    if (amplitude <= 0.0)
        return centre;
    return centre + amplitude * std::sin(timeSeconds * angularRate(slot) + slot.phase);
}

void initialiseLfo(LfoSettings& slot, int paramIndex, double value, double lo, double hi, double step,
                   const LfoRandom& random)
{
    if (slot.initialized)
        return;
    const double v = std::clamp(value, lo, hi);
    double min = 0.0;
    double max = 1.0;
    // Example: range 0..1 with step 0.01 gives max(0.01, 0.1) = 0.1 either side. The tiny floor
    // keeps the width positive when lo equals hi.
    const double tenPercent = std::max(step, 0.1 * std::max(hi - lo, 0.000001));
    auto around = [&](double halfWidth) {
        min = std::clamp(v - halfWidth, lo, hi);
        max = std::clamp(v + halfWidth, lo, hi);
    };

    if (paramIndex == ParamIndex::loopLength)
    {
        const double floorValue = std::max(1.0, lo);
        // The sweep runs from the current length up to the maximum. Example: v = 2, lo = 0.1, hi =
        // 80 gives 2..80, and values below 1 start from 1.
        min = v < floorValue ? floorValue : std::min(hi, v);
        max = hi;
    }
    else if (paramIndex == ParamIndex::rate && std::abs(v) > 1e-12)
    {
        // 2^(1/120) is about 1.00579, so a rate of 1 sweeps about 0.9942..1.0058. A zero rate
        // falls to the generic ±10 % case, because dividing or multiplying 0 would leave an empty
        // range.
        const double tenthOfSemitone = std::pow(2.0, 1.0 / 120.0);
        min = std::clamp(v / tenthOfSemitone, lo, hi);
        max = std::clamp(v * tenthOfSemitone, lo, hi);
    }
    else if (paramIndex == ParamIndex::volume)
    {
        around(3.6);
    }
    else
    {
        around(tenPercent);
    }
    if (min > max)
        std::swap(min, max);

    slot.min = min;
    slot.max = max;
    // With random in 0..1 the period lies in 20..40 s.
    slot.period = 20.0 + 20.0 * random();
    slot.phase = twoPi * random();
    slot.initialized = true;
}

void alignLfoPhase(LfoSettings& slot, double timeSeconds, double value) noexcept
{
    const double lo = std::min(slot.min, slot.max);
    const double hi = std::max(slot.min, slot.max);
    if (std::abs(hi - lo) <= 1e-9)
        return;
    // The value maps into -1..1 over lo..hi. Both asin(x) and pi - asin(x) have sine x: one on the
    // rising half of the wave, one on the falling half.
    const double x = std::clamp((std::clamp(value, lo, hi) - lo) / (hi - lo), 0.0, 1.0) * 2.0 - 1.0;
    const double a = std::asin(x);
    const double g = timeSeconds * angularRate(slot) + slot.phase;
    auto distance = [g](double angle) {
        const double d = angle - g;
        return std::abs(std::atan2(std::sin(d), std::cos(d)));
    };
    const double other = std::numbers::pi - a;
    const double chosen = distance(other) < distance(a) ? other : a;
    // The phase is solved from t × rate + phase = chosen, so the angle at timeSeconds is exactly
    // the chosen one.
    slot.phase = chosen - timeSeconds * angularRate(slot);
}

void toggleLfo(LfoSettings& slot, bool on, int paramIndex, double value, double lo, double hi, double step,
               double timeSeconds, const LfoRandom& random)
{
    if (!on)
    {
        slot.enabled = false;
        return;
    }
    initialiseLfo(slot, paramIndex, value, lo, hi, step, random);
    alignLfoPhase(slot, timeSeconds, value);
    slot.enabled = true;
}

GridLfoQueue::GridLfoQueue() = default;

void GridLfoQueue::push(const GridLfoUpdate& update) noexcept
{
    std::lock_guard guard(lock);
    // When the ring is full, advancing head discards the oldest request to make room.
    if (count == capacity)
    {
        head = (head + 1) % capacity;
        --count;
    }
    ring[(head + count) % capacity] = update;
    ++count;
}

void GridLfoQueue::takeAll(std::vector<GridLfoUpdate>& out) noexcept
{
    out.clear();
    std::lock_guard guard(lock);
    // The loop stops at out's capacity so push_back never reallocates. Head and count reset either
    // way, so anything past that capacity is discarded.
    for (std::size_t i = 0; i < count && out.size() < out.capacity(); ++i)
        out.push_back(ring[(head + i) % capacity]);
    head = 0;
    count = 0;
}

} // namespace vesk
