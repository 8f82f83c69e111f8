// The header's CPU meter: the audio callback's load, smoothed (fast up, slow
// down) and shown as an integer percent that moves one step per tick.
#pragma once

#include <algorithm>
#include <cmath>

namespace vesk
{

class CpuMeter final
{
public:
    /// Smoothing factors per 60 Hz tick: a rising load shows within about
    /// half a second, a falling one over about two.
    static constexpr double riseFactor = 0.12;
    static constexpr double fallFactor = 0.03;

    /// One tick with the load in percent; true when the shown value changed.
    /// Any single thread; never allocates.
    bool update(double loadPercent) noexcept
    {
        const double v = std::clamp(loadPercent, 0.0, 100.0);
        if (!started)
        {
            smoothed = v;
            started = true;
        }
        else
        {
            smoothed += (v - smoothed) * (v > smoothed ? riseFactor : fallFactor);
        }
        const int target = std::clamp(static_cast<int>(std::lround(smoothed)), 0, 100);
        const int next = shown + std::clamp(target - shown, -1, 1);
        if (next == shown)
            return false;
        shown = next;
        return true;
    }

    /// The shown percent; -1 before the first update.
    int shownPercent() const noexcept { return shown; }
    double smoothedPercent() const noexcept { return smoothed; }
    bool hasStarted() const noexcept { return started; }

private:
    double smoothed = 0.0;
    bool started = false;
    int shown = -1;
};

} // namespace vesk
