/*
 * Drives a hold-to-confirm ring. startHold records a start time and duration, and check, called
 * with whether the keys are still down, turns elapsed time into progress and reports a cancel or a
 * completion. showResult starts a timed result pulse that can spray particles from the ring's
 * centre. advance moves the result timer, the particles and the wobble clock by one tick and tells
 * the caller whether to keep repainting. paint draws the faint full ring, the progress arc, the
 * growing result ring, the words above and below, and the particles, all bent by value noise that
 * drifts with the running time.
 */
#include "HoldRing.h"

#include "ValueNoise.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
} // namespace

// Seeding from the argument makes the burst directions and speeds repeat for a given seed.
// Reserving maxParticles up front means pushes never reallocate, because burst keeps the size at
// or below that cap.
HoldRing::HoldRing(std::uint32_t randomSeed) : random(randomSeed)
{
    particles.reserve(maxParticles);
}

void HoldRing::startHold(const juce::String& verbText, const juce::String& nounText,
                         const juce::String& caption, double duration, double nowSeconds)
{
    verb = verbText;
    noun = nounText;
    keyCaption = caption;
    startSeconds = nowSeconds;
    // The 0.01 s floor keeps the division in check away from zero, so a zero or negative duration
    // becomes a hold that completes about 10 ms after it starts.
    durationSeconds = std::max(duration, 0.01);
    progress = 0.0f;
    active = true;
}

// Cancelled is reported once per release: after it clears active, later calls return nothing.
// Example: a hold started at 2.0 s lasting 0.5 s gives progress 0.5 at 2.25 s, and at 2.6 s the
// clamp gives 1.0 and it completes.
HoldCheck HoldRing::check(bool keyDown, double nowSeconds)
{
    if (!active)
        return HoldCheck::nothing;
    if (!keyDown)
    {
        active = false;
        progress = 0.0f;
        return HoldCheck::cancelled;
    }
    progress =
        static_cast<float>(std::clamp((nowSeconds - startSeconds) / durationSeconds, 0.0, 1.0));
    // The threshold lets a ratio that lands a hair under 1 still complete. Progress is then pinned
    // at exactly 1 and active is cleared, so completed is returned only once.
    if (progress >= 0.9999f)
    {
        progress = 1.0f;
        active = false;
        return HoldCheck::completed;
    }
    return HoldCheck::nothing;
}

void HoldRing::showResult(const juce::String& verbText, const juce::String& nounText, bool failed,
                          double duration, bool withBurst)
{
    resultVisible = true;
    resultVerb = verbText;
    resultNoun = nounText;
    resultFailed = failed;
    resultElapsed = 0.0;
    // The 0.05 s floor keeps the fade ratio in paint finite.
    resultDuration = std::max(duration, 0.05);
    if (withBurst)
        burst(failed ? failedBurstParticles : burstParticles);
}

void HoldRing::burst(int count)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto centre = ringBox.getCentre();
    for (int i = 0; i < count; ++i)
    {
        // When the pool is full, the oldest particle at the front is dropped for each new one.
        // This shifts the rest of the vector but holds the size at maxParticles.
        if (particles.size() >= maxParticles)
            particles.erase(particles.begin());
        const float angle = unit(random) * twoPi;
        // Speeds run from 28 to 110 px/s. Since advance takes one unit of life per second, a
        // particle lives about a second and travels at most about 110 px.
        const float speed = 28.0f + 82.0f * unit(random);
        particles.push_back({centre, {std::cos(angle) * speed, std::sin(angle) * speed}, 1.0f});
    }
}

bool HoldRing::advance(double dt)
{
    // runningTime grows even while idle; it is the phase of the wobble.
    runningTime += dt;
    if (resultVisible)
    {
        resultElapsed += dt;
        if (resultElapsed >= resultDuration)
            resultVisible = false;
    }
    const auto step = static_cast<float>(dt);
    for (auto& particle : particles)
    {
        particle.position += particle.velocity * step;
        particle.life -= step;
    }
    particles.erase(std::remove_if(particles.begin(), particles.end(),
                                   [](const Particle& p) { return p.life <= 0.0f; }),
                    particles.end());
    // A running hold counts as moving even though check, not this method, changes its progress;
    // this keeps the editor repainting while the ring fills.
    return active || resultVisible || !particles.empty();
}

float HoldRing::valueNoise(float u) noexcept
{
    return vesk::valueNoise(u, noiseSeed);
}

juce::Path HoldRing::wobblyArc(juce::Point<float> centre, float radius, float a0, float a1) const
{
    juce::Path path;
    const float sweep = a1 - a0;
    if (sweep <= 0.0f)
        return path;
    // 280 segments for a full turn keeps the wobble smooth at the largest ring.
    const int segments = std::max(2, static_cast<int>(std::ceil(sweep / twoPi * 280.0f)));
    const float p = 0.85f * static_cast<float>(runningTime);
    for (int k = 0; k <= segments; ++k)
    {
        const float a = a0 + static_cast<float>(k) / static_cast<float>(segments) * sweep;
        // The noise input is built from the angle's cosine and sine, so angles 0 and 2π give the
        // same u and a closed ring has no seam. The time term p makes the ±2 % radius wobble
        // drift.
        const float u = (std::cos(a) * 5.0f + p) * 0.8f + (std::sin(a) * 5.0f + 0.73f * p) * 0.5f;
        const float r = radius * (1.0f + 0.02f * valueNoise(u));
        const juce::Point<float> point(centre.x + r * std::cos(a), centre.y + r * std::sin(a));
        if (k == 0)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
    }
    // Only a full turn is closed, so progress arcs keep open ends.
    if (sweep >= twoPi - 0.001f)
        path.closeSubPath();
    return path;
}

void HoldRing::paint(juce::Graphics& g, const ThemePalette& palette, const juce::Font& font) const
{
    if (!(active || resultVisible || !particles.empty()) || ringBox.isEmpty())
        return;
    // The ring's diameter is 52 % of the box's shorter side but at least 26 px, and 1.4 px is
    // taken for the stroke. Example: a 60×40 box gives 20.8, raised to 26, so r = 11.6.
    const float e = std::max(0.52f * std::min(ringBox.getWidth(), ringBox.getHeight()), 26.0f);
    const float r = e / 2.0f - 1.4f;
    if (r < 2.0f)
        return;
    const auto centre = ringBox.getCentre();
    // The arc starts at the top; growing angles run clockwise on screen because y points down.
    const float top = -juce::MathConstants<float>::halfPi;

    g.setColour(palette.muted.withAlpha(0.33f));
    g.strokePath(wobblyArc(centre, r, 0.0f, twoPi), juce::PathStrokeType(1.8f));
    if (active && progress > 0.0f)
    {
        g.setColour(palette.text.withAlpha(0.95f));
        g.strokePath(wobblyArc(centre, r, top, top + progress * twoPi),
                     juce::PathStrokeType(2.8f, juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded));
    }
    if (resultVisible)
    {
        const float t = static_cast<float>(std::clamp(resultElapsed / resultDuration, 0.0, 1.0));
        // Ease-out: t = 0.5 gives grow 0.75, pushing the ring out 2.1 px. Meanwhile alpha falls
        // from 0.95 to 0.5 and the stroke thins from 3.8 to 2.3 px.
        const float grow = 1.0f - (1.0f - t) * (1.0f - t);
        const juce::Colour colour = resultFailed ? palette.accent : palette.text;
        g.setColour(colour.withAlpha(0.95f - 0.45f * t));
        g.strokePath(wobblyArc(centre, r + grow * 2.8f, 0.0f, twoPi),
                     juce::PathStrokeType((1.0f - t) * 1.5f + 2.3f));
    }

    // While a result shows, its words replace the hold's.
    const juce::String& upper = resultVisible ? resultVerb : verb;
    const juce::String& lower = resultVisible ? resultNoun : noun;
    if (active || resultVisible)
    {
        const float rowHeight = 24.0f * textScale;
        g.setColour(palette.text.withAlpha(0.78f));
        g.setFont(font.withHeight(20.0f * textScale));
        // The text box is 40 px wider than the ring's box, so words may run 20 px past each side
        // before being clipped, with no ellipsis.
        const float width = ringBox.getWidth() + 40.0f;
        const float left = centre.x - width / 2.0f;
        g.drawText(upper,
                   juce::Rectangle<float>(left, centre.y - r - 4.0f - rowHeight, width, rowHeight),
                   juce::Justification::centred, false);
        g.drawText(lower, juce::Rectangle<float>(left, centre.y + r + 4.0f, width, rowHeight),
                   juce::Justification::centred, false);
    }

    // The particles take the colour of the latest result, and keep it after the result ring is
    // gone.
    const juce::Colour particleColour = resultFailed ? palette.accent : palette.text;
    for (const auto& particle : particles)
    {
        g.setColour(particleColour.withAlpha(juce::jlimit(0.0f, 1.0f, particle.life)));
        g.fillRect(particle.position.x - 1.5f, particle.position.y - 1.5f, 3.0f, 3.0f);
    }
}

} // namespace vesk
