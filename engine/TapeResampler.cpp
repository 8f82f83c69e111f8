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
    // Unity speed, and slower speeds landing on a history sample, write the
    // input itself: no interpolation to do.
    const bool snapped = speed <= 1.0 && (std::abs(startFraction) <= fractionSnap ||
                                          std::abs(startFraction - 1.0) <= fractionSnap);
    if (historyCount < 4 || snapped)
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
