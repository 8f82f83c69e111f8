// One second-order filter section in direct form I: the building block of the
// voice's bass shelf (TapeStage) and of its post high-pass and low-pass
// (PostFilters). Coefficients are normalised so that a0 = 1.
#pragma once

namespace vesk
{

/// Normalised biquad coefficients: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
/// The default is the identity section.
struct BiquadCoefficients
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

/// Direct-form-I memory of one section and one channel.
struct BiquadState
{
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;

    /// Forgets the past input and output. Owner thread; never allocates.
    void clear() noexcept { *this = BiquadState{}; }
};

/// Runs one sample through one section. Audio thread; pure arithmetic, never
/// allocates, locks or fails.
inline double processBiquad(const BiquadCoefficients& c, BiquadState& s, double x) noexcept
{
    const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

/// Cookbook (bilinear, prewarped) second-order low-pass at `hz` with quality
/// `q` for `sampleRate`. Callers pass 0 < hz < sampleRate / 2, q > 0 and a
/// positive rate (PostFilters clamps before calling). Any thread; pure.
BiquadCoefficients cookbookLowpass(double hz, double q, double sampleRate) noexcept;

/// Cookbook second-order high-pass; same argument contract as
/// cookbookLowpass. Any thread; pure.
BiquadCoefficients cookbookHighpass(double hz, double q, double sampleRate) noexcept;

} // namespace vesk
