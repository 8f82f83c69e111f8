#include "TapeResampler.h"

#include "CatmullRom.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vesk
{

namespace
{
// Speeds at or below this write the raw sample once (the tape hardly moves).
constexpr double stalledSpeed = 1e-12;
// Fractions this close to a history sample read that sample itself.
constexpr double fractionSnap = 0.000000001;
} // namespace

void TapeResampler::reset() noexcept
{
    std::fill(std::begin(historyLeft), std::end(historyLeft), 0.0);
    std::fill(std::begin(historyRight), std::end(historyRight), 0.0);
    historyCount = 0;
    phase = 0.0;
}

std::uint32_t TapeResampler::process(double left, double right, double speed, double* outLeft,
                                     double* outRight) noexcept
{
    for (int k = 0; k < 3; ++k)
    {
        historyLeft[k] = historyLeft[k + 1];
        historyRight[k] = historyRight[k + 1];
    }
    historyLeft[3] = left;
    historyRight[3] = right;
    historyCount = std::min<std::uint32_t>(historyCount + 1, 4);

    if (speed <= stalledSpeed)
    {
        outLeft[0] = left;
        outRight[0] = right;
        return 1;
    }

    const double d = phase + speed;
    const auto n = static_cast<std::uint32_t>(std::min(std::floor(d), double(maxOutputs)));
    const bool warm = historyCount >= 4;
    if (speed > 1.0)
    {
        for (std::uint32_t k = 0; k < n; ++k)
        {
            const double t = (1.0 - phase) / speed + static_cast<double>(k) / speed;
            outLeft[k] =
                warm ? catmullRom(historyLeft[0], historyLeft[1], historyLeft[2], historyLeft[3], t)
                     : left;
            outRight[k] = warm ? catmullRom(historyRight[0], historyRight[1], historyRight[2],
                                            historyRight[3], t)
                               : right;
        }
    }
    else if (n > 0)
    {
        const double t = (1.0 - phase) / speed;
        const bool snapped = std::abs(t) <= fractionSnap || std::abs(t - 1.0) <= fractionSnap;
        if (warm && !snapped)
        {
            outLeft[0] =
                catmullRom(historyLeft[0], historyLeft[1], historyLeft[2], historyLeft[3], t);
            outRight[0] =
                catmullRom(historyRight[0], historyRight[1], historyRight[2], historyRight[3], t);
        }
        else
        {
            outLeft[0] = left;
            outRight[0] = right;
        }
    }
    phase = d - static_cast<double>(n);
    return n;
}

} // namespace vesk
