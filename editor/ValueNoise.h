// The smooth one-dimensional value noise that makes the editor's rings and
// loop rims wobble: random heights at whole numbers, eased in between.
#pragma once

#include <cstdint>

namespace vesk
{

/// Noise in [-1, 1] at `u` for `seed`, in single precision: with i = floor(u),
/// f = u - i and h(k) = 2 fract(43758.547 sin(127.1 (31.37 seed + k))) - 1,
/// the value is h(i) + (h(i + 1) - h(i)) (3 - 2f) f². Any thread; pure.
float valueNoise(float u, std::uint32_t seed) noexcept;

} // namespace vesk
