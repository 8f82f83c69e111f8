// LinearSmoother: the value/target/step ramp behind every smoothed gain and
// rate in the engine. `current` reaches `target` in `steps` equal increments.
#pragma once

#include <cmath>
#include <cstdint>

namespace vesk
{

struct LinearSmoother
{
    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    std::uint32_t steps = 1;   ///< ramp length in frames, >= 1
    std::uint32_t counter = 1; ///< frames taken of the current ramp
    double epsilon = 1e-12;    ///< distances within this count as arrived

    /// Advances one frame and returns the new value. Audio thread; never
    /// allocates.
    double next() noexcept
    {
        if (steps > 1 && counter < steps && std::abs(target - current) > epsilon)
        {
            ++counter;
            current += step;
            if (counter >= steps || std::abs(target - current) <= epsilon)
                current = target;
            return current;
        }
        current = target;
        counter = steps;
        return target;
    }

    /// Starts a ramp to `t` over `steps` frames (jumps when steps < 2 or the
    /// distance is within epsilon). Any thread that owns the smoother.
    void setTarget(double t) noexcept
    {
        target = t;
        if (steps < 2 || std::abs(t - current) <= epsilon)
        {
            current = t;
            step = 0.0;
            counter = steps;
            return;
        }
        step = (t - current) / static_cast<double>(steps);
        counter = 0;
    }

    /// Sets the ramp time. Negative seconds count as 0; 0 s or a non-positive
    /// rate make the smoother jump. A ramp in progress restarts from `current`.
    void setTime(double seconds, double sampleRate) noexcept
    {
        if (!(seconds > 0.0) || !(sampleRate > 0.0))
        {
            steps = 1;
            current = target;
            step = 0.0;
            counter = steps;
            return;
        }
        const long long n = std::llround(seconds * sampleRate);
        steps = static_cast<std::uint32_t>(n > 1 ? (n > 0xFFFFFFFFll ? 0xFFFFFFFFll : n) : 1);
        if (n > 1)
        {
            counter = 0;
            step = (target - current) / static_cast<double>(steps);
            if (std::abs(target - current) <= epsilon)
            {
                current = target;
                counter = steps;
                step = 0.0;
            }
        }
        else
        {
            current = target;
            step = 0.0;
            counter = steps;
        }
    }

    /// Sets value and target at once, with no ramp.
    void reset(double value) noexcept
    {
        current = value;
        target = value;
        step = 0.0;
        counter = steps;
    }
};

} // namespace vesk
