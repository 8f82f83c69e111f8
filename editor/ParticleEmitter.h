// A trail of small particles behind one moving play head on a loop's rim:
// the head's smoothed velocity decides how many particles leave and where
// they fly (backwards, slightly spread), each fading out over 1.25 s.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <random>
#include <vector>

namespace vesk
{

class ParticleEmitter final
{
public:
    /// Particles kept at most; the oldest goes first when full.
    static constexpr std::size_t maxParticles = 1024;
    /// Heads slower than this (pixels per second) leave no trail.
    static constexpr float minimumSpeed = 10.0f;

    struct Particle
    {
        juce::Point<float> position;
        juce::Point<float> velocity; ///< pixels per second
        float life = 1.0f;           ///< 1 -> 0; multiplies the colour's alpha
    };

    /// Feeds the head's new point (`dt` seconds after the previous feed) and
    /// emits the particles it earns. The first feed after construction or
    /// reset only records the point. Message thread; allocates only while a
    /// trail grows.
    void feed(juce::Point<float> point, float dt, std::mt19937& random);

    /// Forgets the head (it vanished): the next feed starts afresh. The
    /// particles already flying stay.
    void reset() noexcept;

    /// Moves every particle by `dt` seconds and drops the spent ones.
    void advance(float dt);

    const std::vector<Particle>& particles() const noexcept { return list; }
    juce::Point<float> velocity() const noexcept { return headVelocity; }

private:
    std::vector<Particle> list;
    juce::Point<float> previous;
    juce::Point<float> headVelocity;
    bool hasPrevious = false;
    float accumulator = 0.0f;
};

/// The particles' random source: one generator per process, seeded randomly
/// at its first use. Message thread.
std::mt19937& particleRandom();

} // namespace vesk
