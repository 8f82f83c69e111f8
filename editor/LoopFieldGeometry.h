// The loop field's arithmetic, free of components so it can be checked on its
// own: the vertical position <-> volume mapping, pan from a centre, circle box
// sizes and clamping, the radius that tells a loop's length, the per-loop
// hash that gives every rim its own wobble, the wobbly rim itself, hit tests
// and the short-way-round play position ramp.
#pragma once

#include "VoiceHandle.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace vesk
{

/// Largest side of a circle's box, pixels.
inline constexpr int loopBoxCap = 512;
/// A rim is a closed polyline of this many points (angles i / 120 x 2 pi).
inline constexpr int rimPointCount = 121;
/// The seed of the value noise that shapes every rim.
inline constexpr std::uint32_t rimNoiseSeed = 11;

/// Volume in dB for vertical position `v` (0 top .. 1 bottom, clamped):
/// the top half runs +12 -> 0 dB linearly, the bottom half follows
/// 20 log10 of a gain falling from 1 to 0, never below -160 (silence).
/// Any thread; pure.
double volumeFromPosition(double v) noexcept;

/// The inverse used to place a circle: vertical position 0..1 for a volume
/// in dB (-160 or less, NaN or minus infinity: 1). Any thread; pure.
double positionFromVolume(double volumeDb) noexcept;

/// Pan -1..1 from a centre's x in a field starting at `left`, `width` wide.
double panFromCentre(double centreX, double left, double width) noexcept;

/// Side of every circle's box in a field of `width` x `height`:
/// min(width, height), capped at 512, at least 1. Any thread; pure.
int loopBoxSide(int width, int height) noexcept;

/// A box centre clamped so a box of side min(side, max(1, min(w, h))) stays
/// inside `field`. Any thread; pure.
juce::Point<float> clampBoxCentre(juce::Rectangle<int> field, int side,
                                  juce::Point<float> centre) noexcept;

/// Radius in pixels of a loop of `lengthSeconds` drawn in a `boxWidth` x
/// `boxHeight` box: 7 for 10 ms or less, growing with the square of the
/// log-length to min(w, h) / 2 - 6 (1..250, at least 7) at 600 s.
float loopRadius(float boxWidth, float boxHeight, double lengthSeconds) noexcept;

/// The loop id's 32-bit hash (an integer mixer over its two halves) that
/// offsets each rim's wobble so no two loops wobble alike. Any thread.
std::uint32_t loopIdHash(VoiceHandle id) noexcept;

/// The four values that shape one wobbly rim.
struct RimShape
{
    float radiusFactor = 1.0f; ///< b: W = radius x b
    float offset = 0.0f;       ///< c: added to the per-loop offset
    float timeScale = 1.0f;    ///< d: g = d t + e
    float timeOffset = 0.0f;   ///< e
};

/// Distance of the rim from the centre at screen angle `theta` (radians,
/// clockwise from 3 o'clock) for base radius `radius`, loop hash `hash` and
/// animation time `t` seconds; at least 1. Any thread; pure.
float rimDistance(float radius, float theta, std::uint32_t hash, float t,
                  const RimShape& shape) noexcept;

/// The same for the 121 rim angles at once (shared sine tables, the loop's
/// terms computed once): `out[i]` is the distance at angle i / 120 x 2 pi.
void rimDistances(float radius, std::uint32_t hash, float t, const RimShape& shape,
                  std::array<float, rimPointCount>& out) noexcept;

/// cos and sin of the 121 rim angles (computed once per process).
const std::array<float, rimPointCount>& rimCosines() noexcept;
const std::array<float, rimPointCount>& rimSines() noexcept;

/// Screen angle of position fraction `p` (0..1 of the loop window): 12
/// o'clock is the window start and positions run clockwise.
float angleOfFraction(double p) noexcept;

/// Position fraction [0, 1) of the point `offset` from the centre (the
/// angle clockwise from 12 o'clock / 2 pi).
double fractionOfOffset(juce::Point<float> offset) noexcept;

/// Whether `point` belongs to a circle of `radius` at `centre`: within
/// 1.25 x radius + 10 pixels of the centre.
bool hitsCircle(juce::Point<float> centre, float radius, juce::Point<float> point) noexcept;

/// The target `target` moved by whole turns to lie within +-0.5 of
/// `current`, so a ramp towards it takes the short way round.
double shortWayTarget(double current, double target) noexcept;

} // namespace vesk
