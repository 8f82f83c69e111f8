/*
 * Computes the loop field's geometry without any components. It maps vertical position to volume
 * and back, a centre's x to pan, the field size to a circle's box, and a loop's length to a radius
 * on a squared log scale. The wobbly rim is value noise plus sine harmonics, phased by a per-loop
 * hash and by time. rimDistance evaluates one free angle; rimDistances evaluates all 121 table
 * angles and reuses cached cos/sin tables, so it needs only four cos/sin pairs per call.
 */
#include "LoopFieldGeometry.h"

#include "ValueNoise.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr double pi = 3.14159265358979323846;
/// Below this gain the bottom of the field is silence.
constexpr double silentGain = 1.0e-8;
// The shared floor: a gain at or below silentGain reads as this, and positionFromVolume sends this
// or anything lower to the bottom edge (1).
constexpr double silenceDb = -160.0;
/// The radius scale runs from 10 ms to 600 s on a log axis.
constexpr double shortestSeconds = 0.01;
// Together with shortestSeconds this fixes the log axis: 10 ms gives e = 0 and 600 s gives e = 1.
constexpr double longestSeconds = 600.0;
constexpr float smallestRadius = 7.0f;

/// The loop-dependent phase offsets of the rim's terms, and the terms' time
/// phases; computed once per rim.
struct RimTerms
{
    float w = 0.0f;
    float m = 0.0f;
    float g = 0.0f;
};

RimTerms rimTerms(float radius, std::uint32_t hash, float t, const RimShape& shape) noexcept
{
    RimTerms terms;
    terms.w = radius * shape.radiusFactor;
    // hash / 2^32 lies in [0, 1), so m spreads loops over [0, 29) plus shape.offset; each loop
    // reads the noise at its own place.
    terms.m = static_cast<float>(29.0 * static_cast<double>(hash) / 4294967296.0) + shape.offset;
    // Time phase: every noise and harmonic term drifts with g, so the rim turns and changes as t
    // advances.
    terms.g = shape.timeScale * t + shape.timeOffset;
    return terms;
}

struct AngleTables
{
    std::array<float, rimPointCount> cos1{}, sin1{};
    // 121 entries where i = 120 gives 2 pi, the same point as i = 0, so a polyline through all of
    // them closes itself.
    AngleTables()
    {
        for (int i = 0; i < rimPointCount; ++i)
        {
            const double theta = static_cast<double>(i) / 120.0 * 2.0 * pi;
            cos1[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(theta));
            sin1[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(theta));
        }
    }
};

const AngleTables& angleTables() noexcept
{
    // A function-local static is built once, on first use; C++ makes that first initialisation
    // thread-safe.
    static const AngleTables tables;
    return tables;
}

/// The distance formula for one angle, given its cos and sin and the sines
/// of its harmonics (so the table version and the free-angle version share
/// one body).
inline float rimDistanceAt(const RimTerms& r, float c, float s, float sin2, float sin3, float sin5,
                           float sin7) noexcept
{
    const float m = r.m;
    const float g = r.g;
    // The noise inputs are linear in cos and sin, so the shape is continuous all the way round the
    // rim; g shifts each term at its own rate.
    const float main = 0.45f * valueNoise(1.2f * c + m + 0.2f * g, rimNoiseSeed) +
                       0.3f * valueNoise(1.1f * s + 1.43f * m - 0.17f * g, rimNoiseSeed) +
                       0.15f * valueNoise(1.45f * s * c + 0.67f * m + 0.11f * g, rimNoiseSeed) +
                       0.26f * sin2 + 0.1f * sin3;
    const float fine =
        0.2f * valueNoise(0.91f * m + 2.4f * c + 2.4f * s + 0.48f * g, rimNoiseSeed) + 0.3f * sin5 +
        0.12f * sin7;
    // The wobble scales with w: main moves the rim by 7.5% of w per unit and fine by 2.2%. A tiny
    // circle therefore wobbles by a few pixels at most, and the floor of 1 keeps the distance
    // positive.
    return std::max(1.0f, r.w + 0.075f * r.w * main + 0.022f * r.w * fine);
}
} // namespace

double volumeFromPosition(double v) noexcept
{
    // NaN counts as the bottom. Example: v = 0.25 gives 12 - 6 = +6 dB, and v = 0 gives +12 dB.
    v = std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0);
    if (v <= 0.5)
        return 12.0 - 24.0 * v;
    // Example: v = 0.75 gives gain 0.5, which is about -6.02 dB; v = 1 gives gain 0, so silenceDb.
    const double gain = 1.0 - 2.0 * (v - 0.5);
    if (gain <= silentGain)
        return silenceDb;
    return std::max(silenceDb, 20.0 * std::log10(gain));
}

double positionFromVolume(double volumeDb) noexcept
{
    if (std::isnan(volumeDb) || volumeDb <= silenceDb)
        return 1.0;
    if (volumeDb >= 0.0)
        return std::clamp((12.0 - std::min(volumeDb, 12.0)) / 12.0 * 0.5, 0.0, 0.5);
    const double gain = std::pow(10.0, volumeDb / 20.0);
    if (gain <= silentGain)
        return 1.0;
    // Inverts the lower half: -6.02 dB gives gain 0.5, so (1 - 0.5) x 0.5 + 0.5 = 0.75.
    return std::clamp((1.0 - gain) * 0.5 + 0.5, 0.5, 1.0);
}

double panFromCentre(double centreX, double left, double width) noexcept
{
    // A field of zero or negative width gives pan 0, the centre.
    return width > 0.0 ? (centreX - left) / width * 2.0 - 1.0 : 0.0;
}

int loopBoxSide(int width, int height) noexcept
{
    // Example: 800 x 600 gives min 600, capped to 512; 300 x 200 gives 200; an empty field still
    // gives 1.
    return std::max(1, std::min(std::min(width, height), loopBoxCap));
}

juce::Point<float> clampBoxCentre(juce::Rectangle<int> field, int side,
                                  juce::Point<float> centre) noexcept
{
    // Example: a field 800 x 600 at the origin with side 512 gives half = 256, so x stays in [256,
    // 544] and y in [256, 344].
    const float s = static_cast<float>(
        std::min(side, std::max(1, std::min(field.getWidth(), field.getHeight()))));
    const float half = s / 2.0f;
    const float x0 = static_cast<float>(field.getX());
    const float y0 = static_cast<float>(field.getY());
    const float x1 = static_cast<float>(field.getRight());
    const float y1 = static_cast<float>(field.getBottom());
    // A field smaller than the box in one direction pins the centre to the
    // lower bound rather than inverting the range.
    return {std::max(x0 + half, std::min(centre.x, x1 - half)),
            std::max(y0 + half, std::min(centre.y, y1 - half))};
}

float loopRadius(float boxWidth, float boxHeight, double lengthSeconds) noexcept
{
    // NaN and lengths under 10 ms both land at e = 0, the smallest radius. Example: 1 s gives e =
    // 2 / 4.778, about 0.419, so f is about 0.175.
    const double length = std::isnan(lengthSeconds) ? shortestSeconds : lengthSeconds;
    const double e =
        std::clamp((std::log10(std::max(length, shortestSeconds)) - std::log10(shortestSeconds)) /
                       (std::log10(longestSeconds) - std::log10(shortestSeconds)),
                   0.0, 1.0);
    const float f = static_cast<float>(e * e);
    // Example: a 512 x 512 box gives a = min(256 - 6, 250) = 250, so 1 s is drawn at about 7 + 243
    // x 0.175, roughly 49.6 px. A box under 26 px gives a = 7, and every length is then drawn at
    // 7.
    const float a = std::max(smallestRadius,
                             std::clamp(std::min(boxWidth, boxHeight) / 2.0f - 6.0f, 1.0f, 250.0f));
    return std::clamp(smallestRadius + (a - smallestRadius) * f, smallestRadius, a);
}

std::uint32_t loopIdHash(VoiceHandle id) noexcept
{
    // Pure integer arithmetic on both halves of the id with wrapping 32-bit products, so the same
    // id always yields the same hash.
    const auto lo = static_cast<std::uint32_t>(id & 0xFFFFFFFFu);
    const auto hi = static_cast<std::uint32_t>(id >> 32);
    std::uint32_t a = (lo + 995628825u) ^ 0x9e3779b9u;
    a ^= a * 64u + (a >> 2) + hi - 1028477387u;
    a ^= a >> 16;
    a *= 2146121005u;
    a ^= a >> 15;
    a *= 0x846ca68bu;
    a ^= 0x63d8564du;
    a *= 2146121005u;
    a ^= a >> 15;
    a *= 0x846ca68bu;
    return a ^ (a >> 16);
}

float rimDistance(float radius, float theta, std::uint32_t hash, float t,
                  const RimShape& shape) noexcept
{
    // Takes the direct route with four extra sin calls. rimDistances gives the same distances at
    // the table angles.
    const RimTerms r = rimTerms(radius, hash, t, shape);
    const float m = r.m;
    const float g = r.g;
    return rimDistanceAt(r, std::cos(theta), std::sin(theta),
                         std::sin(2.0f * theta + 0.31f * m + 0.42f * g),
                         std::sin(3.0f * theta - 0.17f * m - 0.27f * g),
                         std::sin(5.0f * theta - 1.3f * g + 0.41f * m),
                         std::sin(7.0f * theta + 0.95f * g - 0.29f * m));
}

void rimDistances(float radius, std::uint32_t hash, float t, const RimShape& shape,
                  std::array<float, rimPointCount>& out) noexcept
{
    const RimTerms r = rimTerms(radius, hash, t, shape);
    const float m = r.m;
    const float g = r.g;
    // sin(k theta + phase) = sin(k theta) cos(phase) + cos(k theta) sin(phase):
    // the phases are the same for every point, the harmonics come from the
    // table by index (k i mod 120).
    const float phases[4] = {0.31f * m + 0.42f * g, -0.17f * m - 0.27f * g, -1.3f * g + 0.41f * m,
                             0.95f * g - 0.29f * m};
    float cp[4], sp[4];
    for (int k = 0; k < 4; ++k)
    {
        cp[k] = std::cos(phases[k]);
        sp[k] = std::sin(phases[k]);
    }
    const auto& tables = angleTables();
    const auto harmonic = [&](int i, int k, int term)
    {
        // sin(k theta_i) equals the table entry at (k i mod 120), since k theta_i is a whole
        // number of 1/120 turns. For example, i = 100 and k = 3 gives index 60, an angle of pi.
        const auto j = static_cast<std::size_t>((i * k) % 120);
        return tables.sin1[j] * cp[term] + tables.cos1[j] * sp[term];
    };
    for (int i = 0; i < rimPointCount; ++i)
    {
        const auto n = static_cast<std::size_t>(i);
        out[n] = rimDistanceAt(r, tables.cos1[n], tables.sin1[n], harmonic(i, 2, 0),
                               harmonic(i, 3, 1), harmonic(i, 5, 2), harmonic(i, 7, 3));
    }
}

const std::array<float, rimPointCount>& rimCosines() noexcept
{
    return angleTables().cos1;
}

const std::array<float, rimPointCount>& rimSines() noexcept
{
    return angleTables().sin1;
}

float angleOfFraction(double p) noexcept
{
    // Screen y points down, so -pi/2 is 12 o'clock. p = 0.25 gives 0 (3 o'clock) and p = 0.5 gives
    // pi/2 (6 o'clock).
    return static_cast<float>(p * 2.0 * pi - pi / 2.0);
}

double fractionOfOffset(juce::Point<float> offset) noexcept
{
    // atan2 in screen coordinates measures clockwise from 3 o'clock; adding pi/2 moves the zero to
    // 12 o'clock. Example: offset (10, 0) gives 0.25, and (0, -10) gives 0.
    const double clockwiseFromTop =
        std::atan2(static_cast<double>(offset.y), static_cast<double>(offset.x)) + pi / 2.0;
    double fraction = clockwiseFromTop / (2.0 * pi);
    fraction -= std::floor(fraction);
    // For a tiny negative fraction, subtracting floor can round up to exactly 1.0; that point is
    // the window start, 0.
    return fraction >= 1.0 ? 0.0 : fraction;
}

bool hitsCircle(juce::Point<float> centre, float radius, juce::Point<float> point) noexcept
{
    // Example: a radius of 7 hits within 18.75 px, and a radius of 200 within 260 px.
    return centre.getDistanceFrom(point) <= 1.25f * radius + 10.0f;
}

double shortWayTarget(double current, double target) noexcept
{
    // Example: current 0.95 and target 0.05 give 0.05 + round(0.9) = 1.05, a step of +0.1 forward
    // instead of -0.9 back.
    return target + std::round(current - target);
}

} // namespace vesk
