// Small numeric helpers shared by the voice's parts: clamping, wrapping a
// position into a loop window, and the equal-power fade shape of the heads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace vesk
{

/// pi, for the fade and ramp shapes.
inline constexpr double enginePi = 3.14159265358979323846;

/// Clamps x to [lo, hi]. Any thread; pure.
constexpr double clampDouble(double x, double lo, double hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

/// Stores clamp(value, lo, hi) in a setting other threads read, unless the
/// value is NaN (the old value stays). Any thread; never blocks.
inline void storeClamped(std::atomic<double>& target, double value, double lo, double hi) noexcept
{
    if (std::isnan(value))
        return;
    target.store(std::clamp(value, lo, hi), std::memory_order_relaxed);
}

/// x modulo m in [0, m) for m > 0. Any thread; pure.
inline double positiveModulo(double x, double m) noexcept
{
    double r = std::fmod(x, m);
    if (r < 0.0)
        r += m;
    // fmod of a tiny negative number plus m can round up to m itself.
    return r >= m ? 0.0 : r;
}

/// Maps a position into [start, end) modulo the window length; returns start
/// for an empty window. Any thread; pure.
inline double wrapIntoWindow(double position, double start, double end) noexcept
{
    const double length = end - start;
    if (!(length > 0.0))
        return start;
    if (position >= start && position < end)
        return position;
    return start + positiveModulo(position - start, length);
}

/// The smoothstep 3x^2 - 2x^3 of x in 0..1. Any thread; pure.
constexpr double smoothStep(double x) noexcept
{
    return x * x * (3.0 - 2.0 * x);
}

/// Gain of a head with fade gain g: sin(pi/2 x smoothstep(g)). A head and its
/// partner fading the other way sum to constant power. Any thread; pure.
inline double headFadeShape(double g) noexcept
{
    if (g >= 1.0)
        return 1.0;
    if (g <= 0.0)
        return 0.0;
    return std::sin(0.5 * enginePi * smoothStep(g));
}

/// Converts decibels to a linear gain; -infinity gives 0. Any thread; pure.
inline double decibelsToGain(double db) noexcept
{
    if (std::isinf(db) && db < 0.0)
        return 0.0;
    return std::pow(10.0, db / 20.0);
}

} // namespace vesk
