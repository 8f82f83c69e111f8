/*
 * Hashes the two whole numbers around u and blends their heights with a smoothstep weight, so the
 * curve is continuous and flat at each integer.
 */
#include "ValueNoise.h"

#include <cmath>

namespace vesk
{

float valueNoise(float u, std::uint32_t seed) noexcept
{
    const float base = 31.37f * static_cast<float>(seed);
    const auto hash = [base](float k)
    {
        const float s = 43758.547f * std::sin(127.1f * (base + k));
        return 2.0f * (s - std::floor(s)) - 1.0f;
    };
    const float i = std::floor(u);
    const float f = u - i;
    const float a = hash(i);
    const float b = hash(i + 1.0f);
    return a + (b - a) * (3.0f - 2.0f * f) * f * f;
}

} // namespace vesk
