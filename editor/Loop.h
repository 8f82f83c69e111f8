// One loop's circle in the loop field: its radius tells the loop's length, a
// wobbly rim turns slowly, the play head runs round the rim (12 o'clock is the
// window start), inactive heads and sounding notes ride along, and particle
// trails follow them. The field (LoopManager) positions it, feeds it a
// snapshot of the loop 60 times a second and handles every mouse gesture; the
// circle ignores clicks and animates itself at 120 Hz.
#pragma once

#include "EngineReadouts.h"
#include "LoopEngine.h"
#include "LoopFieldGeometry.h"
#include "ParticleEmitter.h"
#include "ThemePalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>
#include <vector>

namespace vesk
{

/// What the field read about one loop at a tick.
struct LoopDisplayRecord
{
    bool playing = false;
    bool recording = false;
    bool armed = false;          ///< a threshold record start is pending
    double lengthSeconds = 0.0;  ///< window length; only positive values count
    double position = 0.0;       ///< play position in the window, 0..1
    double rate = 1.0;           ///< playback rate; its sign is the direction
    std::vector<HeadInfo> heads; ///< at most Loop::maxHeads entries
};

/// A value that walks linearly to each new target in a fixed number of ticks.
struct LinearRamp
{
    double value = 0.0;
    double target = 0.0;
    double step = 0.0;
    int remaining = 0;

    void jumpTo(double v) noexcept
    {
        value = target = v;
        remaining = 0;
    }
    void rampTo(double v, int ticks) noexcept
    {
        target = v;
        remaining = ticks;
        step = (target - value) / ticks;
    }
    void advance() noexcept
    {
        if (remaining <= 0)
            return;
        value += step;
        if (--remaining == 0)
            value = target;
    }
};

class Loop final : public juce::Component, private juce::Timer
{
public:
    static constexpr int animationHz = 120;
    static constexpr std::size_t maxHeads = 130;
    /// One emitter per MIDI note number.
    static constexpr int noteEmitterCount = 128;
    /// Ticks a new length (radius) and a new play position take to arrive.
    static constexpr int lengthRampTicks = 102;
    static constexpr int positionRampTicks = 9;
    /// A press this close to the rim (pixels, along the ray) is a jump cut;
    /// on a circle under 24 px in radius, within half its radius.
    static constexpr float rimGrabPixels = 12.0f;

    /// Message thread. `engine` must outlive the circle; with `startTimer`
    /// the 120 Hz animation runs itself (tests call advanceAnimation).
    Loop(LoopEngine& engine, VoiceHandle id, int themeIndex, bool startTimer);
    ~Loop() override;

    VoiceHandle getLoopId() const noexcept { return loopId; }

    // Display state (message thread) -----------------------------------------
    void setSelected(bool selected);
    /// Whether no loop at all is selected (every circle is then emphasised).
    void setNoSelection(bool none);
    void setTheme(int themeIndex);
    /// The loop's number (its place in the loop list, from 1), drawn at the
    /// centre in `font`; 0 draws none.
    void setNumber(int number, const juce::Font& font);
    int getNumber() const noexcept { return number; }
    /// Takes a snapshot: length (ramped), flags, heads, position (ramped the
    /// short way round) and direction.
    void applySnapshot(const LoopDisplayRecord& record);

    // Geometry (message thread) ------------------------------------------------
    /// Base radius from the box and the animated length, pixels.
    float getRadius() const noexcept;
    /// Distance of the loop's own rim from the centre at screen angle
    /// `theta` at the current animation time.
    float wobblyRadius(float theta) const noexcept;
    /// The rim point of position fraction `p`, in this component's
    /// coordinates.
    juce::Point<float> rimPoint(double p) const noexcept;
    /// Whether `point` (parent coordinates) is in the circle's hit area.
    bool containsFieldPoint(juce::Point<float> point) const noexcept;
    /// Whether `point` (parent coordinates) is on what the circle draws:
    /// inside its rim, with a few pixels of slack (small circles get a
    /// little more, so they stay easy to hit).
    bool drawnContains(juce::Point<float> point) const noexcept;
    /// A press at `point` (parent coordinates) within 12 pixels of the rim
    /// (half the radius on small circles) asks the engine to jump there (`seekFraction`); the engine's answer,
    /// or none when the press is not on the rim. Repaints after a jump.
    std::optional<EngineStatus> perimeterJump(juce::Point<float> point);

    /// One animation step of 1/120 s: time, ramps, trails, repaint.
    void advanceAnimation();

    // Read-outs (tests, benchmarks) -------------------------------------------
    bool isSelected() const noexcept { return selected; }
    bool isEmphasised() const noexcept { return selected || noSelection; }
    bool isPlaying() const noexcept { return playing; }
    bool isRecording() const noexcept { return recording; }
    bool isArmed() const noexcept { return armed; }
    double getAnimatedLength() const noexcept { return lengthRamp.value; }
    /// The length the circle is heading for (the loop's window length).
    double getTargetLength() const noexcept { return lengthRamp.target; }
    /// The animated play position wrapped to [0, 1).
    double getAnimatedPosition() const noexcept;
    /// The unwrapped animated position (a ramp across 12 o'clock keeps
    /// counting past 1).
    double getUnwrappedPosition() const noexcept { return positionRamp.value; }
    int getDirection() const noexcept { return direction; }
    const std::vector<HeadInfo>& getHeads() const noexcept { return heads; }
    const ParticleEmitter& mainEmitter() const noexcept { return emitters[0]; }
    std::size_t particleCount() const noexcept;
    double getAnimationTime() const noexcept { return animationTime; }

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;
    juce::Point<float> centre() const noexcept;
    juce::Colour strokeColour() const noexcept;
    /// Builds the closed rim polyline into `path`.
    void buildRim(juce::Path& path, juce::Point<float> at, float radius, const RimShape& shape,
                  float t) const;
    void fillArrowhead(juce::Graphics& g, double phase, bool clockwise) const;
    void repaintWithTrails();

    LoopEngine& engine;
    const VoiceHandle loopId;
    const std::uint32_t idHash;
    int theme;
    int number = 0;
    juce::Font numberFont;
    juce::String numberText;
    bool selected = false;
    bool noSelection = true;

    bool playing = false;
    bool recording = false;
    bool armed = false;
    bool lengthKnown = false;
    LinearRamp lengthRamp;
    LinearRamp positionRamp;
    int direction = 1;
    std::vector<HeadInfo> heads;

    double animationTime = 0.0;
    /// [0] the main head, [1] the inactive head, [2 + n] note n.
    std::array<ParticleEmitter, 2 + noteEmitterCount> emitters;
    std::array<bool, noteEmitterCount> notePresent{};

    // Paint scratch, reused so a frame allocates nothing once warm.
    mutable std::array<float, rimPointCount> distances{};
    mutable std::array<float, rimPointCount> rimDistancesNow{};
    mutable juce::Path rimPath;
    mutable juce::Path blobPath;
    mutable juce::Path tintPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Loop)
};

} // namespace vesk
