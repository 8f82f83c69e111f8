// The hold ring at the top right of the footer: it fills while a
// hold-to-confirm key is held, then shows a short result animation with a
// burst of particles, marked failed or succeeded. The editor's 60 Hz timer
// drives it; it knows nothing of keys (the caller says whether the hold's
// keys are still down).
#pragma once

#include "ThemePalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <random>
#include <vector>

namespace vesk
{

/// Outcome of one hold key check.
enum class HoldCheck
{
    nothing,   ///< no hold running, or still filling
    cancelled, ///< neither key was down: progress back to 0, no action
    completed, ///< full: the owner's action runs now
};

class HoldRing final
{
public:
    static constexpr std::size_t maxParticles = 768;
    static constexpr int burstParticles = 64;
    static constexpr int failedBurstParticles = 56;
    static constexpr std::uint32_t noiseSeed = 23;

    struct Particle
    {
        juce::Point<float> position;
        juce::Point<float> velocity; ///< pixels per second
        float life = 1.0f;           ///< remaining, 1 -> 0; also its alpha
    };

    /// `randomSeed` seeds the particles' directions and speeds.
    explicit HoldRing(std::uint32_t randomSeed = 0x5EED);

    /// Starts (or replaces) a hold. `durationSeconds` at least 0.01; times in
    /// seconds of the editor's clock. Message thread, as every member.
    void startHold(const juce::String& verb, const juce::String& noun,
                   const juce::String& keyCaption, double durationSeconds, double nowSeconds);

    /// The per-tick (and per key change) check: cancels when `keyDown` is
    /// false, else updates the progress and completes at 0.9999.
    HoldCheck check(bool keyDown, double nowSeconds);

    /// Shows a result for max(duration, 0.05) s; with `burst`, 64 particles
    /// (56 when failed) leave the ring's centre.
    void showResult(const juce::String& verb, const juce::String& noun, bool failed,
                    double durationSeconds, bool burst);

    /// Advances the result, particles and wobble by `dt` seconds; true while
    /// anything still moves (the editor repaints then).
    bool advance(double dt);

    /// The box the ring is drawn centred in (the editor's layout sets it).
    void setBounds(juce::Rectangle<float> box) noexcept { ringBox = box; }
    juce::Rectangle<float> getBounds() const noexcept { return ringBox; }
    void setTextScale(float scale) noexcept { textScale = juce::jlimit(0.5f, 1.0f, scale); }

    /// Draws the ring, its texts and particles (nothing when idle or when the
    /// box is empty). `font` is the editor's typeface at any height.
    void paint(juce::Graphics& g, const ThemePalette& palette, const juce::Font& font) const;

    bool isActive() const noexcept { return active; }
    float getProgress() const noexcept { return progress; }
    bool isResultVisible() const noexcept { return resultVisible; }
    bool isResultFailed() const noexcept { return resultFailed; }
    const juce::String& getResultVerb() const noexcept { return resultVerb; }
    const juce::String& getResultNoun() const noexcept { return resultNoun; }
    const std::vector<Particle>& getParticles() const noexcept { return particles; }

    /// The ring's value noise in [-1, 1] (single precision, seed 23).
    static float valueNoise(float u) noexcept;

private:
    /// The wobbly circle or arc from a0 to a1 (radians, screen orientation).
    juce::Path wobblyArc(juce::Point<float> centre, float radius, float a0, float a1) const;
    void burst(int count);

    bool active = false;
    juce::String verb, noun, keyCaption;
    double startSeconds = 0.0;
    double durationSeconds = 1.0;
    float progress = 0.0f;

    bool resultVisible = false;
    juce::String resultVerb, resultNoun;
    bool resultFailed = false;
    double resultElapsed = 0.0;
    double resultDuration = 0.45;

    juce::Rectangle<float> ringBox;
    float textScale = 1.0f;
    double runningTime = 0.0;
    std::vector<Particle> particles;
    std::mt19937 random;
};

} // namespace vesk
