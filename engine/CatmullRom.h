// 4-point Catmull-Rom interpolation: the read kernel of play heads and note
// voices, and the resampling kernel of the tape writer.
#pragma once

#include <cmath>
#include <cstdint>

namespace vesk
{

/// Interpolates between y1 (t = 0) and y2 (t = 1) with neighbours y0 and y3.
/// Any thread; pure, never allocates.
inline double catmullRom(double y0, double y1, double y2, double y3, double t) noexcept
{
    const double a0 = -0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3;
    const double a1 = y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3;
    const double a2 = -0.5 * y0 + 0.5 * y2;
    return ((a0 * t + a1) * t + a2) * t + y1;
}

/// Reads `buffer` (of `capacity` frames, capacity > 0) at fractional position
/// q: n = floor(q), t = q - n clamped to 0..1, samples n-1 .. n+2 taken
/// modulo `capacity`. Audio thread safe: pure, never allocates.
inline double readCatmullRom(const double* buffer, std::uint32_t capacity, double q) noexcept
{
    const double floorQ = std::floor(q);
    double t = q - floorQ;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    const auto cap = static_cast<std::int64_t>(capacity);
    auto wrap = [cap](std::int64_t i) {
        const std::int64_t m = i % cap;
        return static_cast<std::size_t>(m < 0 ? m + cap : m);
    };
    const auto n = static_cast<std::int64_t>(floorQ);
    return catmullRom(buffer[wrap(n - 1)], buffer[wrap(n)], buffer[wrap(n + 1)], buffer[wrap(n + 2)], t);
}

} // namespace vesk
