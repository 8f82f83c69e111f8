// AntiAliasFilter: the 2-pole state-variable low-pass (trapezoidal,
// topology-preserving form, Q 0.7071) that the tape writer runs its input
// through before writing faster than the tape was recorded, so that squeezing
// the signal onto less tape does not fold high frequencies down.
#pragma once

#include <cmath>

namespace vesk
{

/// One channel. Audio thread; never allocates.
class AntiAliasFilter final
{
public:
    /// Damping of a Butterworth response: k = 1/Q = sqrt(2).
    static constexpr double damping = 1.4142135623730951;

    /// Sets the cutoff in Hz (0 < cutoff < sampleRate / 2). Keeps the state.
    void setCutoff(double cutoffHz, double sampleRate) noexcept
    {
        const double pi = 3.14159265358979323846;
        const double g = std::tan(pi * cutoffHz / sampleRate);
        g0 = g / (1.0 + g * (g + damping));
        g1 = 2.0 * (g + damping) * g0;
        g2 = g * g0;
        g3 = 2.0 * g0;
    }

    /// Filters one sample and returns the low-pass output.
    double process(double v0) noexcept
    {
        const double v1z = v1;
        const double v2z = v2;
        const double v3 = v0 + v0z - 2.0 * v2z;
        v1 += g0 * v3 - g1 * v1z;
        v2 += g2 * v3 + g3 * v1z;
        v0z = v0;
        return v2;
    }

    /// Clears the state (not the coefficients).
    void reset() noexcept { v0z = v1 = v2 = 0.0; }

private:
    double g0 = 0.0;
    double g1 = 0.0;
    double g2 = 0.0;
    double g3 = 0.0;
    double v0z = 0.0;
    double v1 = 0.0;
    double v2 = 0.0;
};

} // namespace vesk
