/*
 * Draws a particle trail behind one moving play head. feed is called with each new head position.
 * It smooths the head's velocity, earns a fractional number of particles from the speed above the
 * minimum, and spawns them along the last segment, flying roughly backwards. advance moves and
 * ages every particle and drops the spent ones. reset forgets only the head, so flying particles
 * finish their life.
 */
#include "ParticleEmitter.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
/// Velocity smoothing: the new estimate keeps 72 % of the old one.
constexpr float velocityKeep = 0.72f;
/// Particles per pixel of head travel above the minimum speed.
constexpr float particlesPerPixel = 0.08f;
/// Spread of the backwards direction, radians either side.
constexpr float spreadRadians = 0.55f;
// Range, in pixels per second, of a particle's own speed before the head's inherited share is
// added.
constexpr float slowestParticle = 20.0f;
constexpr float fastestParticle = 70.0f;
/// Share of the head's own velocity a particle inherits.
constexpr float inheritedVelocity = 0.06f;
/// Life lost per second: a particle lives 1.25 s.
constexpr float lifeLossPerSecond = 0.8f;
} // namespace

void ParticleEmitter::feed(juce::Point<float> point, float dt, std::mt19937& random)
{
    // The first point after construction or reset only becomes the reference. A dt near zero would
    // blow up the velocity division, so the point is only recorded.
    if (!hasPrevious || dt <= 1.0e-6f)
    {
        headVelocity = {};
        previous = point;
        hasPrevious = true;
        return;
    }
    // Exponential smoothing of the displacement rate. Starting from rest, a 10 px move in 0.01 s
    // (1000 px/s) gives 0.28·1000 = 280 px/s.
    headVelocity = headVelocity * velocityKeep + (point - previous) * ((1.0f - velocityKeep) / dt);
    const float speed = headVelocity.getDistanceFromOrigin();
    if (speed >= minimumSpeed)
    {
        // Fractions carry over between feeds. At 1010 px/s and dt = 1/60 s this earns 1000·0.08/60
        // ≈ 1.33 particles: 1 is emitted and 0.33 is kept.
        accumulator += (speed - minimumSpeed) * particlesPerPixel * dt;
        const int count = static_cast<int>(std::floor(accumulator));
        accumulator -= static_cast<float>(count);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_real_distribution<float> spread(-spreadRadians, spreadRadians);
        std::uniform_real_distribution<float> speeds(slowestParticle, fastestParticle);
        // Direction opposite the smoothed velocity, around which each particle's angle is spread.
        const float backwards = std::atan2(-headVelocity.y, -headVelocity.x);
        for (int k = 0; k < count; ++k)
        {
            // Each particle gets its own jittered sub-interval of the segment from previous to
            // point, so a burst spreads evenly along the stroke instead of clumping.
            const float along = (static_cast<float>(k) + unit(random)) / static_cast<float>(count);
            const float angle = backwards + spread(random);
            const float s = speeds(random);
            Particle particle;
            particle.position = previous + (point - previous) * along;
            particle.velocity = juce::Point<float>(std::cos(angle), std::sin(angle)) * s +
                                headVelocity * inheritedVelocity;
            // At the cap the oldest particle, at the front, is dropped so the newest always fits.
            if (list.size() >= maxParticles)
                list.erase(list.begin());
            list.push_back(particle);
        }
    }
    previous = point;
}

void ParticleEmitter::reset() noexcept
{
    hasPrevious = false;
    headVelocity = {};
    accumulator = 0.0f;
}

void ParticleEmitter::advance(float dt)
{
    for (Particle& p : list)
    {
        p.position += p.velocity * dt;
        // Life starts at 1 and loses 0.8 per second, so a particle lasts 1.25 s.
        p.life -= lifeLossPerSecond * dt;
    }
    list.erase(
        std::remove_if(list.begin(), list.end(), [](const Particle& p) { return p.life <= 0.0f; }),
        list.end());
}

std::mt19937& particleRandom()
{
    // A function-local static, seeded from random_device once on first call and shared by every
    // emitter.
    static std::mt19937 random{std::random_device{}()};
    return random;
}

} // namespace vesk
