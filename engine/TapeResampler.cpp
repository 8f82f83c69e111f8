#include "TapeResampler.h"

#include "CatmullRom.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vesk
{

namespace
{
// Fractions this close to a history sample read that sample itself.
constexpr double fractionSnap = 0.000000001;
} // namespace

void TapeResampler::reset() noexcept
{
    std::fill(std::begin(historyLeft), std::end(historyLeft), 0.0);
    std::fill(std::begin(historyRight), std::end(historyRight), 0.0);
    newest = 0;
    historyCount = 0;
    phase = 0.0;
}

std::uint32_t TapeResampler::resample(double left, double right, double speed, double* outLeft,
                                      double* outRight) noexcept
{
    const double d = phase + speed;
    const auto n = static_cast<std::uint32_t>(std::min(std::floor(d), double(maxOutputs)));
    phase = d - static_cast<double>(n);
    const double startFraction = (1.0 - (d - speed)) / speed;
    if (historyCount < 4)
    {
        for (std::uint32_t k = 0; k < n; ++k)
        {
            outLeft[k] = left;
            outRight[k] = right;
        }
        return n;
    }

    // Oldest to newest: y0 .. y3; the kernel interpolates between y1 and y2.
    const std::uint32_t i0 = (newest + 1) & 3u;
    const std::uint32_t i1 = (newest + 2) & 3u;
    const std::uint32_t i2 = (newest + 3) & 3u;
    if (speed <= 1.0 && n > 0)
    {
        // A fraction on a history sample takes that sample (y1 or y2), not
        // the newest input, which lies one or two frames later: mixing them
        // in one take jittered its timing (distortion near -28 dB on a
        // 300 Hz tone at speed 0.7). Fractions near 0 come from the phase
        // landing just below a whole frame by rounding.
        if (std::abs(startFraction) <= fractionSnap)
        {
            outLeft[0] = historyLeft[i1];
            outRight[0] = historyRight[i1];
            return 1;
        }
        if (std::abs(startFraction - 1.0) <= fractionSnap)
        {
            outLeft[0] = historyLeft[i2];
            outRight[0] = historyRight[i2];
            return 1;
        }
    }
    for (std::uint32_t k = 0; k < n; ++k)
    {
        const double t = startFraction + static_cast<double>(k) / speed;
        outLeft[k] =
            catmullRom(historyLeft[i0], historyLeft[i1], historyLeft[i2], historyLeft[newest], t);
        outRight[k] = catmullRom(historyRight[i0], historyRight[i1], historyRight[i2],
                                 historyRight[newest], t);
    }
    return n;
}

} // namespace vesk
