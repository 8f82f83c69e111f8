/*
 * Draws one loop as a wobbly circle and animates it. applySnapshot takes the engine's display
 * record, ramping the circle's length and its head position and keeping the head list. A timer, or
 * direct calls to advanceAnimation, steps the animation clock and the ramps, feeds particle
 * emitters at the main head, one inactive head and each note head, then repaints a wide area of
 * the parent. paint rebuilds the rim from the same noise the hit tests use and layers the smile
 * blob and tint, the stroke, the number, the heads and the trails. The hit tests take points in
 * the parent's coordinates, centred on getBounds().
 */
#include "Loop.h"

#include "ValueNoise.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
// Particles advance by one timer period per tick, not by measured wall time.
constexpr float animationStep = 1.0f / static_cast<float>(Loop::animationHz);
constexpr float strokeEmphasised = 3.5f;
constexpr float strokeNormal = 3.0f;
constexpr float inactiveHeadDiameter = 4.4f;
constexpr float arrowLength = 8.1f;
constexpr float headDiscDiameter = 12.0f;
/// The faint halo under a fading-out head: 12 px x 1.593.
constexpr float fadingHaloDiameter = 19.116f;
constexpr float particleSide = 3.0f;
/// A fading-out play head reports this state.
constexpr std::uint8_t headFadingOut = 3;
/// The smile blob's shape: a little larger, slower and out of phase.
constexpr float blobRadiusFactor = 1.03f;
constexpr float blobOffsetPerK = 0.41f;
constexpr float blobTimeScale = 0.88f;
constexpr float blobTimeOffset = 4.0f;
constexpr float blobShift = 0.085f;
/// The rim tint's outlines take every this many rim points.
constexpr std::size_t tintStride = 4;
/// Slack of the drawn-area hit test, and the least radius it counts.
constexpr float drawnHitSlack = 4.0f;
constexpr float drawnHitMinimumRadius = 10.0f;

// Maps any value into [0, 1). The extra check catches x − floor(x) rounding up to 1: for x =
// −1e-17 the subtraction gives 1.0 in double, which becomes 0.
double wrapUnit(double x) noexcept
{
    const double f = x - std::floor(x);
    return f >= 1.0 ? 0.0 : f;
}
} // namespace

// idHash is computed once from the id and fixes this loop's rim noise. Without startTimer, the
// animation moves only when advanceAnimation is called.
Loop::Loop(LoopEngine& loopEngine, VoiceHandle id, int themeIndex, bool startTimer)
    : engine(loopEngine), loopId(id), idHash(loopIdHash(id)), theme(themeIndex)
{
    // The circle takes no clicks itself; its owner tests points with containsFieldPoint,
    // drawnContains and perimeterJump.
    setInterceptsMouseClicks(false, false);
    // Rims wobble past the box and trails fly further: the circle paints
    // into its parent's area and repaints that area itself.
    setPaintingIsUnclipped(true);
    setOpaque(false);
    heads.reserve(maxHeads);
    if (startTimer)
        startTimerHz(animationHz);
}

Loop::~Loop()
{
    stopTimer();
}

// The setters return early when nothing changes, which skips the wide repaint.
void Loop::setSelected(bool on)
{
    if (on == selected)
        return;
    selected = on;
    repaintWithTrails();
}

void Loop::setNoSelection(bool none)
{
    if (none == noSelection)
        return;
    noSelection = none;
    repaintWithTrails();
}

void Loop::setTheme(int themeIndex)
{
    if (themeIndex == theme)
        return;
    theme = themeIndex;
    repaintWithTrails();
}

void Loop::setNumber(int newNumber, const juce::Font& font)
{
    // The font is compared too, so a font change alone still redraws the number. A number of zero
    // or below leaves the text empty and paint skips it.
    if (newNumber == number && font == numberFont)
        return;
    number = newNumber;
    numberFont = font;
    numberText = number > 0 ? juce::String(number) : juce::String();
    repaint();
}

void Loop::applySnapshot(const LoopDisplayRecord& record)
{
    // A record without a positive length leaves the length ramp as it was. The first known length
    // is jumped to, and later changes ramp over lengthRampTicks.
    if (record.lengthSeconds > 0.0)
    {
        if (!lengthKnown)
            lengthRamp.jumpTo(record.lengthSeconds);
        else if (record.lengthSeconds != lengthRamp.target)
            lengthRamp.rampTo(record.lengthSeconds, lengthRampTicks);
        lengthKnown = true;
    }
    playing = record.playing;
    recording = record.recording;
    armed = record.armed;
    // The head list is cut to maxHeads, the capacity reserved in the constructor.
    const std::size_t count = std::min(record.heads.size(), maxHeads);
    heads.assign(record.heads.begin(), record.heads.begin() + static_cast<std::ptrdiff_t>(count));

    double position = std::clamp(record.position, 0.0, 1.0);
    double rate = record.rate;
    // The first head of kind 0, when present, overrides the record's position and rate. Its rate's
    // sign sets the arrow's direction.
    const auto active =
        std::find_if(heads.begin(), heads.end(), [](const HeadInfo& h) { return h.kind == 0; });
    if (active != heads.end())
    {
        position = std::clamp(active->phase, 0.0, 1.0);
        rate = active->rate;
    }
    direction = rate < 0.0 ? -1 : 1;
    // The ramp runs on an unwrapped value. rampTo is called only when the target moves, so
    // repeated identical snapshots don't restart the ramp.
    const double target = shortWayTarget(positionRamp.value, position);
    if (target != positionRamp.target)
        positionRamp.rampTo(target, positionRampTicks);
    // Keep the unwrapped value near 0..1 so precision never wears away.
    if (positionRamp.remaining == 0 && std::abs(positionRamp.value) > 64.0)
        positionRamp.jumpTo(wrapUnit(positionRamp.value));
}

double Loop::getAnimatedPosition() const noexcept
{
    // Example: an unwrapped 2.25 gives 0.25, and −0.25 gives 0.75.
    return wrapUnit(positionRamp.value);
}

float Loop::getRadius() const noexcept
{
    // The radius follows the ramped length, so a length change grows or shrinks the circle over
    // several ticks.
    return loopRadius(static_cast<float>(getWidth()), static_cast<float>(getHeight()),
                      lengthRamp.value);
}

float Loop::wobblyRadius(float theta) const noexcept
{
    // This uses the same hash, time and default shape that paint passes to buildRim, so hit tests
    // follow the drawn rim.
    return rimDistance(getRadius(), theta, idHash, static_cast<float>(animationTime), RimShape{});
}

juce::Point<float> Loop::centre() const noexcept
{
    return {static_cast<float>(getWidth()) * 0.5f, static_cast<float>(getHeight()) * 0.5f};
}

juce::Point<float> Loop::rimPoint(double p) const noexcept
{
    const float theta = angleOfFraction(p);
    const float w = wobblyRadius(theta);
    return centre() + juce::Point<float>(w * std::cos(theta), w * std::sin(theta));
}

bool Loop::containsFieldPoint(juce::Point<float> point) const noexcept
{
    // This test uses the plain radius; drawnContains follows the wobble instead.
    return hitsCircle(getBounds().toFloat().getCentre(), getRadius(), point);
}

bool Loop::drawnContains(juce::Point<float> point) const noexcept
{
    const juce::Point<float> offset = point - getBounds().toFloat().getCentre();
    const float distance = offset.getDistanceFromOrigin();
    // At the exact centre the angle is undefined, so the plain radius stands in. The hit reach is
    // max(rim, 10) + 4 px: a rim of 6 px still catches points within 14 px.
    const float rim = distance > 0.0f ? wobblyRadius(std::atan2(offset.y, offset.x)) : getRadius();
    return distance <= std::max(rim, drawnHitMinimumRadius) + drawnHitSlack;
}

std::optional<EngineStatus> Loop::perimeterJump(juce::Point<float> point)
{
    const juce::Point<float> offset = point - getBounds().toFloat().getCentre();
    const float theta = std::atan2(offset.y, offset.x);
    // Small circles keep the inner half of their radius for selecting and
    // dragging: a band of 12 px would cover them whole.
    const float band = std::min(rimGrabPixels, 0.5f * getRadius());
    if (std::abs(offset.getDistanceFromOrigin() - wobblyRadius(theta)) > band)
        return std::nullopt;
    const EngineStatus status = engine.seekFraction(loopId, fractionOfOffset(offset));
    if (status == EngineStatus::ok)
        repaintWithTrails();
    return status;
}

std::size_t Loop::particleCount() const noexcept
{
    std::size_t total = 0;
    for (const ParticleEmitter& emitter : emitters)
        total += emitter.particles().size();
    return total;
}

void Loop::timerCallback()
{
    advanceAnimation();
}

void Loop::advanceAnimation()
{
    // The clock and ramps move first, so the emitters below are fed at this tick's head positions.
    animationTime += 1.0 / animationHz;
    lengthRamp.advance();
    positionRamp.advance();

    std::mt19937& random = particleRandom();
    emitters[0].feed(rimPoint(positionRamp.value), animationStep, random);

    const auto inactive =
        std::find_if(heads.begin(), heads.end(), [](const HeadInfo& h) { return h.kind == 1; });
    // Only the first inactive head leaves a trail; with none, that emitter is reset.
    if (inactive != heads.end())
        emitters[1].feed(rimPoint(inactive->phase), animationStep, random);
    else
        emitters[1].reset();

    std::array<bool, noteEmitterCount> present{};
    // Each note in range feeds its own emitter, at most once per tick; notes at or past
    // noteEmitterCount get no trail.
    for (const HeadInfo& head : heads)
        if (head.kind == 2 && head.note < noteEmitterCount && !present[head.note])
        {
            present[head.note] = true;
            emitters[2 + static_cast<std::size_t>(head.note)].feed(rimPoint(head.phase),
                                                                   animationStep, random);
        }
    // notePresent holds last tick's notes, so an emitter is reset once, on the tick its note
    // disappears.
    for (int n = 0; n < noteEmitterCount; ++n)
        if (notePresent[static_cast<std::size_t>(n)] && !present[static_cast<std::size_t>(n)])
            emitters[2 + static_cast<std::size_t>(n)].reset();
    notePresent = present;

    // Emitters with no particles are not advanced.
    for (ParticleEmitter& emitter : emitters)
        if (!emitter.particles().empty())
            emitter.advance(animationStep);
    repaintWithTrails();
}

void Loop::repaintWithTrails()
{
    if (auto* parent = getParentComponent())
    {
        // The rim reaches ~11 % past the radius, the smile blob shifts by
        // 8.5 % of it, and particles travel up to ~120 px in their life.
        parent->repaint(getBounds().expanded(getWidth() / 4 + 128));
    }
    else
    {
        repaint();
    }
}

juce::Colour Loop::strokeColour() const noexcept
{
    const bool emphasised = isEmphasised();
    // The smile theme ignores the palette and strokes in black, at 62 % alpha unless emphasised.
    if (theme == themeSmile)
        return emphasised ? juce::Colours::black : juce::Colours::black.withAlpha(0.62f);
    const ThemePalette& palette = themePalette(theme);
    return emphasised ? palette.text : palette.muted;
}

void Loop::buildRim(juce::Path& path, juce::Point<float> at, float radius, const RimShape& shape,
                    float t) const
{
    // As a side effect this overwrites the distances member; paint depends on that and copies it
    // before building a second rim.
    rimDistances(radius, idHash, t, shape, distances);
    const auto& cosines = rimCosines();
    const auto& sines = rimSines();
    path.clear();
    // The points are joined by straight segments and closed, so the rim is a polygon of
    // rimPointCount corners.
    path.preallocateSpace(3 * rimPointCount + 4);
    path.startNewSubPath(at.x + distances[0] * cosines[0], at.y + distances[0] * sines[0]);
    for (std::size_t i = 1; i < static_cast<std::size_t>(rimPointCount); ++i)
        path.lineTo(at.x + distances[i] * cosines[i], at.y + distances[i] * sines[i]);
    path.closeSubPath();
}

void Loop::fillArrowhead(juce::Graphics& g, double phase, bool clockwise) const
{
    const float theta = angleOfFraction(phase);
    const float w = wobblyRadius(theta);
    const juce::Point<float> tip =
        centre() + juce::Point<float>(w * std::cos(theta), w * std::sin(theta));
    // Clockwise on screen is the direction of growing theta.
    juce::Point<float> along(-std::sin(theta), std::cos(theta));
    if (!clockwise)
        along = -along;
    const juce::Point<float> across(-along.y, along.x);
    // The rim point sits inside the triangle: the tip is 0.55 of the 8.1 px length ahead and the
    // base 0.45 behind. The half-width is about 3.6 px.
    const juce::Point<float> front = tip + along * (arrowLength * 0.55f);
    const juce::Point<float> back = tip - along * (arrowLength * 0.45f);
    juce::Path arrow;
    arrow.addTriangle(front, back + across * (arrowLength * 0.45f),
                      back - across * (arrowLength * 0.45f));
    g.fillPath(arrow);
}

void Loop::paint(juce::Graphics& g)
{
    const float radius = getRadius();
    const float t = static_cast<float>(animationTime);
    const juce::Point<float> c = centre();
    const bool emphasised = isEmphasised();
    const juce::Colour stroke = strokeColour();

    buildRim(rimPath, c, radius, RimShape{}, t);
    // This copy is needed because building the blob below overwrites distances, and the tint
    // outline needs both shapes.
    rimDistancesNow = distances;

    // 1. The smile theme's colour blob (opaque) and the rim's own tint of
    // the same colour. Over the blob the tint changes nothing, so it is
    // filled only where rim and blob differ (even-odd over both outlines)
    // before the blob covers its own part: the same picture for a sliver
    // of the blending.
    if (theme == themeSmile)
    {
        // k lies in [0, 17) and scales with the hash; a hash of 2^31 gives 8.5. It offsets the
        // blob's shape and its drift, and the blob centre moves by up to 8.5 % of the radius times
        // the noise.
        const float k = static_cast<float>(17.0 * static_cast<double>(idHash) / 4294967296.0);
        const juce::Point<float> shift(valueNoise(0.24f * t + k, rimNoiseSeed),
                                       valueNoise(1.37f * k + 0.19f * t + 23.0f, rimNoiseSeed));
        const RimShape blob{blobRadiusFactor, blobOffsetPerK * k, blobTimeScale, blobTimeOffset};
        const juce::Point<float> blobCentre = c + shift * (blobShift * radius);
        buildRim(blobPath, blobCentre, radius, blob, t);
        const juce::Colour colour = smileLoopColour(loopId);
        // Every fourth rim point is enough here: the tint's edges lie under
        // the rim's stroke and the blob (a chord strays under a pixel and a
        // half from a 250 px circle).
        tintPath.clear();
        const auto& cosines = rimCosines();
        const auto& sines = rimSines();
        const auto outline = [&](juce::Point<float> at, const std::array<float, rimPointCount>& d)
        {
            tintPath.startNewSubPath(at.x + d[0] * cosines[0], at.y + d[0] * sines[0]);
            for (std::size_t i = tintStride; i < static_cast<std::size_t>(rimPointCount); i += tintStride)
                tintPath.lineTo(at.x + d[i] * cosines[i], at.y + d[i] * sines[i]);
            tintPath.closeSubPath();
        };
        outline(c, rimDistancesNow);
        outline(blobCentre, distances);
        tintPath.setUsingNonZeroWinding(false);
        g.setColour(colour.withAlpha(emphasised ? 0.32f : 0.22f));
        g.fillPath(tintPath);
        g.setColour(colour);
        g.fillPath(blobPath);
    }

    // 2. The rim. Mitred joints: 121 short segments need no rounding.
    g.setColour(stroke);
    g.strokePath(rimPath, juce::PathStrokeType(emphasised ? strokeEmphasised : strokeNormal,
                                               juce::PathStrokeType::mitered));

    // 3. The loop's number.
    if (number > 0)
    {
        g.setColour(stroke);
        g.setFont(numberFont);
        const float h = numberFont.getHeight();
        g.drawText(numberText, juce::Rectangle<float>(4.0f * h, 1.5f * h).withCentre(c),
                   juce::Justification::centred, false);
    }

    // 4. Inactive heads and notes.
    for (const HeadInfo& head : heads)
    {
        // Inactive heads are dots at 45 % alpha.
        if (head.kind == 1)
        {
            g.setColour(stroke.withAlpha(0.45f));
            const auto p = rimPoint(head.phase);
            g.fillEllipse(p.x - inactiveHeadDiameter / 2, p.y - inactiveHeadDiameter / 2,
                          inactiveHeadDiameter, inactiveHeadDiameter);
        }
        else if (head.kind == 2)
        {
            // Example: a fading note with gain 0.05 is clamped to 0.1 and then scaled to 0.06
            // alpha.
            const float alpha = std::clamp(static_cast<float>(head.gain), 0.1f, 1.0f) *
                                (head.fadingOut ? 0.6f : 1.0f);
            g.setColour(stroke.withAlpha(alpha));
            fillArrowhead(g, head.phase, head.rate >= 0.0);
        }
    }

    // 5. The main head.
    const double position = getAnimatedPosition();
    const auto head = rimPoint(position);
    const auto disc = [&](float diameter)
    { return juce::Rectangle<float>(diameter, diameter).withCentre(head); };
    // Recording wins over armed, and armed over the arrow. An armed head is a background-filled
    // disc with an outline, so it hides the rim beneath it.
    if (recording)
    {
        g.setColour(stroke);
        g.fillEllipse(disc(headDiscDiameter));
    }
    else if (armed)
    {
        g.setColour(themePalette(theme).background);
        g.fillEllipse(disc(headDiscDiameter));
        g.setColour(stroke);
        g.drawEllipse(disc(headDiscDiameter), 2.0f);
    }
    else
    {
        const auto active =
            std::find_if(heads.begin(), heads.end(), [](const HeadInfo& h) { return h.kind == 0; });
        // A fading-out active head gets a faint wider halo under its arrow.
        if (active != heads.end() && active->state == headFadingOut)
        {
            g.setColour(stroke.withAlpha(0.32f));
            g.fillEllipse(disc(fadingHaloDiameter));
        }
        g.setColour(stroke);
        fillArrowhead(g, position, direction >= 0);
    }

    // 6. Trails: the inactive head's, the notes', the main head's.
    const auto drawParticles = [&](const ParticleEmitter& emitter, juce::Colour colour)
    {
        for (const auto& p : emitter.particles())
        {
            // Each particle's alpha is scaled by its remaining life, so the trails fade out.
            g.setColour(colour.withMultipliedAlpha(std::clamp(p.life, 0.0f, 1.0f)));
            g.fillRect(p.position.x - particleSide / 2, p.position.y - particleSide / 2,
                       particleSide, particleSide);
        }
    };
    drawParticles(emitters[1], stroke.withAlpha(0.45f));
    for (const HeadInfo& note : heads)
        if (note.kind == 2 && note.note < noteEmitterCount)
        {
            const float alpha = std::clamp(static_cast<float>(note.gain), 0.1f, 1.0f) *
                                (note.fadingOut ? 0.6f : 1.0f);
            drawParticles(emitters[2 + static_cast<std::size_t>(note.note)],
                          stroke.withAlpha(alpha));
        }
    // The main head's trail is drawn last, on top of the others.
    drawParticles(emitters[0], stroke);
}

} // namespace vesk
