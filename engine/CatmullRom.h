// 4-point Catmull-Rom interpolation: the read kernel of play heads and note
// voices, and the resampling kernel of the tape writer.
#pragma once

#include <cmath>
#include <cstddef>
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

/// The four buffer indices and the fraction of one Catmull-Rom read at
/// position q: n = floor(q), t = q - n clamped to 0..1, indices n-1 .. n+2
/// taken modulo the capacity.
struct CatmullRomTaps
{
    std::size_t index[4];
    double t;
};

/// Computes the taps for reading a buffer of `capacity` frames (> 0) at a
/// finite position q. Any thread; pure, never allocates.
inline CatmullRomTaps catmullRomTaps(std::uint32_t capacity, double q) noexcept
{
    // floor(q) by truncation, corrected below 0: cheaper than std::floor
    // without SSE4.1, and heads read at least once per frame.
    auto n = static_cast<std::int64_t>(q);
    if (q < static_cast<double>(n))
        --n;
    double t = q - static_cast<double>(n);
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    const auto cap = static_cast<std::int64_t>(capacity);
    CatmullRomTaps taps{};
    taps.t = t;
    if (n >= 1 && n + 2 < cap)
    {
        // Interior reads (almost all of them) need no modulo.
        for (int k = 0; k < 4; ++k)
            taps.index[k] = static_cast<std::size_t>(n - 1 + k);
        return taps;
    }
    for (int k = 0; k < 4; ++k)
    {
        const std::int64_t m = (n - 1 + k) % cap;
        taps.index[k] = static_cast<std::size_t>(m < 0 ? m + cap : m);
    }
    return taps;
}

/// Reads `buffer` at the taps. Any thread; pure.
inline double readTaps(const double* buffer, const CatmullRomTaps& taps) noexcept
{
    // A head at rate 1 sits on whole frames: the kernel returns y1 exactly.
    if (taps.t == 0.0)
        return buffer[taps.index[1]];
    return catmullRom(buffer[taps.index[0]], buffer[taps.index[1]], buffer[taps.index[2]],
                      buffer[taps.index[3]], taps.t);
}

/// Reads `buffer` (of `capacity` frames, capacity > 0) at the finite
/// fractional position q, wrapping modulo `capacity`. Audio thread safe:
/// pure, never allocates.
inline double readCatmullRom(const double* buffer, std::uint32_t capacity, double q) noexcept
{
    return readTaps(buffer, catmullRomTaps(capacity, q));
}

} // namespace vesk
