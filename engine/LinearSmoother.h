// LinearSmoother: the value/target/step ramp behind every smoothed gain and
// rate in the engine. `current` reaches `target` in `steps` equal increments
// and lands on it exactly.
#pragma once

#include <cmath>
#include <cstdint>

namespace vesk
{

struct LinearSmoother
{
    /// The longest ramp a u32 step count can express.
    static constexpr double maxSteps = 4294967295.0;

    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    std::uint32_t steps = 1;   ///< ramp length in frames, >= 1
    std::uint32_t counter = 1; ///< frames taken of the current ramp
    double epsilon = 1e-12;    ///< distances within this count as arrived

    /// Advances one frame and returns the new value. Audio thread (the owner's
    /// thread); never allocates or blocks.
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

    /// Starts a ramp from `current` to `t` over `steps` frames; jumps when
    /// steps < 2 or the distance is within epsilon. Owner's thread; never
    /// allocates.
    void setTarget(double t) noexcept
    {
        target = t;
        if (steps < 2 || std::abs(t - current) <= epsilon)
        {
            jumpToTarget();
            return;
        }
        step = (t - current) / static_cast<double>(steps);
        counter = 0;
    }

    /// Sets the ramp time: n = round(seconds x sampleRate) frames, at least 1.
    /// Negative or NaN seconds count as 0; 0 s or a non-positive rate make the
    /// smoother jump. When n > 1 a new ramp from `current` to `target` starts.
    /// Times too long for the u32 step count are limited to it. Owner's
    /// thread; never allocates.
    void setTime(double seconds, double sampleRate) noexcept
    {
        if (!(seconds > 0.0) || !(sampleRate > 0.0))
        {
            steps = 1;
            jumpToTarget();
            return;
        }
        const double frames = seconds * sampleRate;
        const long long n =
            frames >= maxSteps ? static_cast<long long>(maxSteps) : std::llround(frames);
        steps = n > 1 ? static_cast<std::uint32_t>(n) : 1u;
        if (n > 1)
        {
            counter = 0;
            step = (target - current) / static_cast<double>(steps);
            if (std::abs(target - current) <= epsilon)
                jumpToTarget();
        }
        else
        {
            jumpToTarget();
        }
    }

    /// Sets value and target at once, with no ramp. Owner's thread.
    void reset(double value) noexcept
    {
        current = value;
        target = value;
        jumpToTarget();
    }

private:
    void jumpToTarget() noexcept
    {
        current = target;
        step = 0.0;
        counter = steps;
    }
};

} // namespace vesk
