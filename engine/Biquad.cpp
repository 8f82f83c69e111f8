// Cookbook low-pass and high-pass coefficient sets (R. Bristow-Johnson's
// audio EQ formulas), normalised by a0 = 1 + alpha.
#include "Biquad.h"

#include <cmath>
#include <numbers>

namespace vesk
{
namespace
{

// Shared cookbook terms: cos(w) and alpha, with w = 2 pi hz / sampleRate.
struct CookbookTerms
{
    double cosW;
    double alpha;
};

CookbookTerms cookbookTerms(double hz, double q, double sampleRate) noexcept
{
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    // E.g. hz = sampleRate / 4 gives w = pi/2, cosW = 0 and, at q = 0.7071, alpha ≈ 0.7071.
    return {std::cos(w), std::sin(w) / (2.0 * q)};
}

} // namespace

BiquadCoefficients cookbookLowpass(double hz, double q, double sampleRate) noexcept
{
    const auto [cosW, alpha] = cookbookTerms(hz, q, sampleRate);
    // Dividing by a0 = 1 + alpha normalises the section; the example gives b0 = 0.2929, b1 =
    // 0.5858, a1 = 0, a2 = 0.1716.
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    c.b0 = (1.0 - cosW) / 2.0 / a0;
    c.b1 = (1.0 - cosW) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cosW / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

BiquadCoefficients cookbookHighpass(double hz, double q, double sampleRate) noexcept
{
    const auto [cosW, alpha] = cookbookTerms(hz, q, sampleRate);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    // The high-pass keeps the low-pass denominator; only the numerator changes, flipping cosW's
    // sign and b1's.
    c.b0 = (1.0 + cosW) / 2.0 / a0;
    c.b1 = -(1.0 + cosW) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cosW / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

} // namespace vesk
