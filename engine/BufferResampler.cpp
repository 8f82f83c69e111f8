/*
 * Precomputes Kaiser-windowed sinc kernels at 513 fractional offsets in the constructor, then
 * resamples stereo buffers by reading two neighbouring rows per output frame and blending them.
 * Downsampling lowers the cutoff, stretching the kernel's reach and tap count. outputSpanOf gives
 * the output frames an input range reaches, for process to write; input outside the window passed
 * to process is silence.
 */
#include "BufferResampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk
{

namespace
{

/// Zeroth-order modified Bessel function of the first kind (power series;
/// converges to double precision well within 40 terms for x <= 20).
double besselI0(double x) noexcept
{
    // Sums ((x/2)^k / k!)^2, each term the last times (x^2/4)/k^2; x = 2 gives 1 + 1 + 0.25 +
    // 0.028 + ... ≈ 2.2796.
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = x * x * 0.25;
    for (int k = 1; k < 40; ++k)
    {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

} // namespace

BufferResampler::BufferResampler(double fromRate, double toRate)
{
    // Non-positive or non-finite rates fall back to a ratio of 1, so a kernel is still built.
    const bool valid = fromRate > 0.0 && toRate > 0.0 && std::isfinite(fromRate) &&
                       std::isfinite(toRate);
    outPerIn = valid ? toRate / fromRate : 1.0;
    inPerOut = valid ? fromRate / toRate : 1.0;
    // E.g. 96 kHz to 48 kHz: cutoff 0.475, reach 16 / 0.475 ≈ 33.7 input frames, halfTaps 34, 68
    // taps per row.
    cutoff = cutoffOfLowerNyquist * std::min(1.0, outPerIn);
    reach = zeroCrossings / cutoff;
    halfTaps = static_cast<int>(std::ceil(reach));

    const std::size_t taps = 2 * static_cast<std::size_t>(halfTaps);
    // One row past phases, so process can always read row phase + 1.
    bank.assign(static_cast<std::size_t>(phases + 1) * taps, 0.0);
    for (int p = 0; p <= phases; ++p)
    {
        const double frac = static_cast<double>(p) / phases;
        // Tap i of row p lies frac + halfTaps - 1 - i frames from the output position, matching
        // process's first tap at base - halfTaps + 1.
        for (std::size_t i = 0; i < taps; ++i)
            bank[static_cast<std::size_t>(p) * taps + i] =
                kernelAt(frac + halfTaps - 1 - static_cast<double>(i));
    }
}

double BufferResampler::kernelAt(double inputOffset) const noexcept
{
    const double u = inputOffset / reach;
    if (std::abs(u) >= 1.0)
        return 0.0;
    const double x = cutoff * inputOffset;
    const double sinc =
        x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double window = besselI0(kaiserBeta * std::sqrt(1.0 - u * u)) / besselI0(kaiserBeta);
    // The cutoff factor keeps the kernel's taps summing to about 1, so a constant signal keeps its
    // level.
    return cutoff * sinc * window;
}

std::size_t BufferResampler::outputFrameAt(double inputFrame) const noexcept
{
    // Zero, negative and NaN positions all map to frame 0.
    if (!(inputFrame > 0.0))
        return 0;
    return static_cast<std::size_t>(std::llround(inputFrame * outPerIn));
}

BufferResampler::OutputSpan BufferResampler::outputSpanOf(std::size_t inputStart,
                                                          std::size_t inputEnd,
                                                          std::size_t outputCount) const noexcept
{
    if (inputStart >= inputEnd)
        return {};
    // Widened by the reach on both sides and clamped to the output; the + 1 makes end exclusive
    // past the rounded last frame.
    const std::size_t first =
        std::min(outputCount, outputFrameAt(static_cast<double>(inputStart) - reach));
    const std::size_t end =
        std::min(outputCount, outputFrameAt(static_cast<double>(inputEnd) + reach) + 1);
    return first < end ? OutputSpan{first, end} : OutputSpan{};
}

void BufferResampler::process(const double* inLeft, const double* inRight,
                              std::size_t inputFirst, std::size_t inputCount, double* outLeft,
                              double* outRight, std::size_t outStart,
                              std::size_t outEnd) const noexcept
{
    const std::size_t taps = 2 * static_cast<std::size_t>(halfTaps);
    const auto count = static_cast<long long>(inputCount);
    for (std::size_t j = outStart; j < outEnd; ++j)
    {
        // The fraction of t picks the phase row and blend: fraction 0.3 gives position 153.6,
        // phase 153, blend 0.6.
        const double t = static_cast<double>(j) * inPerOut;
        const double base = std::floor(t);
        const double position = (t - base) * phases;
        const int phase = std::min(phases - 1, static_cast<int>(position));
        const double blend = position - phase;
        const double* c0 = bank.data() + static_cast<std::size_t>(phase) * taps;
        const double* c1 = c0 + taps;
        // First tap's index into the supplied window, which begins at input frame inputFirst; may
        // be negative.
        const long long first = static_cast<long long>(base) - halfTaps + 1 -
                                static_cast<long long>(inputFirst);

        double left0 = 0.0, left1 = 0.0, right0 = 0.0, right1 = 0.0;
        // All taps inside the window: no per-tap bounds check.
        if (first >= 0 && first + static_cast<long long>(taps) <= count)
        {
            const double* l = inLeft + first;
            const double* r = inRight + first;
            for (std::size_t i = 0; i < taps; ++i)
            {
                left0 += c0[i] * l[i];
                left1 += c1[i] * l[i];
                right0 += c0[i] * r[i];
                right1 += c1[i] * r[i];
            }
        }
        else
        {
            // Near the buffer's ends: frames outside it are silence.
            for (std::size_t i = 0; i < taps; ++i)
            {
                const long long k = first + static_cast<long long>(i);
                if (k < 0 || k >= count)
                    continue;
                const auto index = static_cast<std::size_t>(k);
                left0 += c0[i] * inLeft[index];
                left1 += c1[i] * inLeft[index];
                right0 += c0[i] * inRight[index];
                right1 += c1[i] * inRight[index];
            }
        }
        outLeft[j] = left0 + blend * (left1 - left0);
        outRight[j] = right0 + blend * (right1 - right0);
    }
}

} // namespace vesk
