// Polyphonic note read heads with linear ADSR envelopes and seam crossfades.
#include "NoteVoices.h"

#include "CatmullRom.h"
#include "EngineMath.h"
#include "HeldNoteReads.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk
{
namespace
{

static_assert(std::atomic<double>::is_always_lock_free, "envelope setters must stay lock-free");

/// Maps a position into [start, end) modulo the window length; an empty
/// window maps everything to its start.
double wrapPosition(double position, std::uint32_t start, std::uint32_t end) noexcept
{
    const double s = static_cast<double>(start);
    if (end <= start || !std::isfinite(position))
        return s;
    const double length = static_cast<double>(end - start);
    double offset = std::fmod(position - s, length);
    if (offset < 0.0)
        offset += length;
    const double wrapped = s + offset;
    // fmod of a value just below a multiple can round up to the end itself.
    return wrapped < static_cast<double>(end) ? wrapped : s;
}

/// Catmull-Rom read of both channels at any q: reads whose four samples
/// straddle an end go through readCatmullRom's modulo path. Inlined: it runs
/// for every note on every frame.
[[gnu::always_inline]] inline StereoRead readStereo(const LoopBufferView& view, double q) noexcept
{
    const auto n = static_cast<std::int64_t>(q);
    if (q >= 1.0 && n + 2 < static_cast<std::int64_t>(view.capacity)) [[likely]]
        return readStereoInside(view.left, view.right, q);
    return {readCatmullRom(view.left, view.capacity, q),
            readCatmullRom(view.right, view.capacity, q)};
}

/// Constant-power crossfade weight: sin(pi/2 x smoothstep(x)), x clamped to 0..1.
double crossfadeWeight(double x) noexcept
{
    const double c = std::clamp(x, 0.0, 1.0);
    return std::sin(std::numbers::pi / 2.0 * (c * c * (3.0 - 2.0 * c)));
}

/// Moves a note one frame further into its stage. The time is the frame
/// count divided by the rate rather than a running sum of 1 / rate, whose
/// rounding would make a 10 ms stage last 481 frames at 48 kHz instead of 480.
void advanceStageTime(NoteSlot& slot, double sampleRate) noexcept
{
    ++slot.stageFrames;
    slot.stageTime = static_cast<double>(slot.stageFrames) / sampleRate;
}

void enterStage(NoteSlot& slot, NoteStage stage) noexcept
{
    slot.stage = stage;
    slot.stageTime = 0.0;
    slot.stageFrames = 0;
}

/// Advances one note's envelope by one frame. Stages of zero length pass on
/// to the next stage within the same frame, so attack 0 / decay 0 sounds at
/// the sustain level from the first frame. Returns false when the note ends.
[[gnu::always_inline]] inline bool stepEnvelope(NoteSlot& slot, const NoteEnvelope& env,
                                                double sampleRate) noexcept
{
    switch (slot.stage)
    {
    case NoteStage::Attack:
        if (env.attack > 0.0)
        {
            advanceStageTime(slot, sampleRate);
            const double x = std::clamp(slot.stageTime / env.attack, 0.0, 1.0);
            slot.level = slot.stageStartLevel + (1.0 - slot.stageStartLevel) * x;
            if (x >= 1.0)
            {
                enterStage(slot, NoteStage::Decay);
                slot.stageStartLevel = slot.level;
            }
            return true;
        }
        slot.level = 1.0;
        enterStage(slot, NoteStage::Decay);
        slot.stageStartLevel = slot.level;
        [[fallthrough]];
    case NoteStage::Decay:
        if (env.decay > 0.0)
        {
            advanceStageTime(slot, sampleRate);
            const double x = std::clamp(slot.stageTime / env.decay, 0.0, 1.0);
            slot.level = slot.stageStartLevel + (env.sustain - slot.stageStartLevel) * x;
            if (x >= 1.0)
                enterStage(slot, NoteStage::Sustain);
            return true;
        }
        enterStage(slot, NoteStage::Sustain);
        [[fallthrough]];
    case NoteStage::Sustain:
        slot.level = env.sustain;
        return true;
    case NoteStage::Release:
        if (env.release > 0.0)
        {
            advanceStageTime(slot, sampleRate);
            const double x = std::clamp(slot.stageTime / env.release, 0.0, 1.0);
            slot.level = slot.stageStartLevel * (1.0 - x);
            return x < 1.0;
        }
        return false;
    case NoteStage::Off:
        break;
    }
    return false;
}

} // namespace

NoteVoices::NoteVoices() noexcept
{
    noteIndex.fill(-1);
}

NoteVoices::NoteVoices(const NoteVoices& other) noexcept
{
    *this = other;
}

NoteVoices& NoteVoices::operator=(const NoteVoices& other) noexcept
{
    if (this == &other)
        return *this;
    attack.store(other.attack.load(std::memory_order_relaxed), std::memory_order_relaxed);
    decay.store(other.decay.load(std::memory_order_relaxed), std::memory_order_relaxed);
    sustain.store(other.sustain.load(std::memory_order_relaxed), std::memory_order_relaxed);
    release.store(other.release.load(std::memory_order_relaxed), std::memory_order_relaxed);
    mellotron.store(other.mellotron.load(std::memory_order_relaxed), std::memory_order_relaxed);
    noteStartPercent.store(other.noteStartPercent.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
    sampleRate = other.sampleRate;
    notes = other.notes;
    activeNotes = other.activeNotes;
    noteIndex = other.noteIndex;
    activeCount = other.activeCount;
    notePositionValid = other.notePositionValid;
    lastNotePosition = other.lastNotePosition;
    rngState = other.rngState;
    activations = other.activations;
    return *this;
}

void NoteVoices::prepare(double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite(newSampleRate))
        sampleRate = newSampleRate;
}

std::uint32_t NoteVoices::generatorSeedForSlot(std::uint32_t slot) noexcept
{
    // Odd multiplier from the PCG family and the golden-ratio constant: spreads
    // neighbouring slots far apart.
    const std::uint32_t seed = (slot * 747796405u) ^ 0x9e3779b9u;
    return seed != 0 ? seed : 1u;
}

void NoteVoices::setGeneratorSeed(std::uint32_t seed) noexcept
{
    rngState = seed != 0 ? seed : 1u;
}

std::uint32_t NoteVoices::nextRandom() noexcept
{
    // Numerical Recipes' 32-bit linear congruential step (wraps modulo 2^32).
    rngState = rngState * 1664525u + 1013904223u;
    return rngState;
}

void NoteVoices::reset(std::uint32_t windowStart) noexcept
{
    for (auto& slot : notes)
        slot = NoteSlot{};
    noteIndex.fill(-1);
    activeCount = 0;
    notePositionValid = false;
    lastNotePosition = static_cast<double>(windowStart);
}

void NoteVoices::setNoteEnvelope(double newAttack, double newDecay, double newSustain,
                                 double newRelease, bool newMellotron,
                                 double newStartPercent) noexcept
{
    storeClamped(attack, newAttack, 0.0, maxEnvelopeSeconds);
    storeClamped(decay, newDecay, 0.0, maxEnvelopeSeconds);
    storeClamped(sustain, newSustain, 0.0, 1.0);
    storeClamped(release, newRelease, 0.0, maxEnvelopeSeconds);
    mellotron.store(newMellotron, std::memory_order_relaxed);
    storeClamped(noteStartPercent, newStartPercent, 0.0, maxStartPercent);
}

NoteEnvelope NoteVoices::getNoteEnvelope() const noexcept
{
    NoteEnvelope env;
    env.attack = attack.load(std::memory_order_relaxed);
    env.decay = decay.load(std::memory_order_relaxed);
    env.sustain = sustain.load(std::memory_order_relaxed);
    env.release = release.load(std::memory_order_relaxed);
    env.mellotron = mellotron.load(std::memory_order_relaxed);
    env.noteStartPercent = noteStartPercent.load(std::memory_order_relaxed);
    return env;
}

bool NoteVoices::noteOn(int note, const LoopBufferView& view, double activeHeadPosition,
                        double activeHeadRate) noexcept
{
    if (note < 0 || note >= noteCount)
        return false;
    NoteSlot& slot = notes[static_cast<std::size_t>(note)];
    if (!slot.active)
    {
        slot = NoteSlot{};
        slot.active = true;
        slot.note = static_cast<std::uint8_t>(note);
        slot.pitchRatio = std::exp2(static_cast<double>(note - middleC) / 12.0);
        slot.activation = ++activations;
        noteIndex[static_cast<std::size_t>(note)] = static_cast<std::int16_t>(activeCount);
        activeNotes[static_cast<std::size_t>(activeCount)] = static_cast<std::uint8_t>(note);
        ++activeCount;

        double base = 0.0;
        if (mellotron.load(std::memory_order_relaxed))
        {
            base = notePositionValid
                       ? lastNotePosition
                       : wrapPosition(activeHeadPosition, view.windowStart, view.windowEnd);
        }
        else
        {
            base = static_cast<double>(activeHeadRate >= 0.0 ? view.windowStart : view.windowEnd);
        }
        const double percent = noteStartPercent.load(std::memory_order_relaxed);
        double share = 0.0;
        if (percent > 0.0)
            share = static_cast<double>(nextRandom()) / 4294967295.0 * percent;
        const double length = view.windowEnd > view.windowStart
                                  ? static_cast<double>(view.windowEnd - view.windowStart)
                                  : 0.0;
        slot.position =
            wrapPosition(base + share / 100.0 * length, view.windowStart, view.windowEnd);
    }
    slot.stageStartLevel = slot.level;
    enterStage(slot, NoteStage::Attack);
    return true;
}

bool NoteVoices::noteOff(int note) noexcept
{
    if (note < 0 || note >= noteCount)
        return false;
    NoteSlot& slot = notes[static_cast<std::size_t>(note)];
    if (slot.active && slot.stage != NoteStage::Release && slot.stage != NoteStage::Off)
    {
        slot.stageStartLevel = slot.level;
        enterStage(slot, NoteStage::Release);
    }
    return true;
}

void NoteVoices::removeNote(int note) noexcept
{
    const auto n = static_cast<std::size_t>(note);
    const int index = noteIndex[n];
    notes[n] = NoteSlot{};
    if (index < 0)
        return;
    const int last = activeCount - 1;
    const std::uint8_t moved = activeNotes[static_cast<std::size_t>(last)];
    activeNotes[static_cast<std::size_t>(index)] = moved;
    noteIndex[moved] = static_cast<std::int16_t>(index);
    noteIndex[n] = -1;
    activeCount = last;
}

namespace
{

/// What one frame of note processing needs besides the slot.
struct FrameContext
{
    LoopBufferView view;
    bool canRead;
    double windowStart;
    double windowEnd;
    double crossfadeFrames;
};

FrameContext makeContext(const LoopBufferView& view, double sampleRate, double fadeSeconds) noexcept
{
    FrameContext c{};
    c.view = view;
    c.canRead = view.left != nullptr && view.right != nullptr && view.capacity > 0;
    c.windowStart = static_cast<double>(view.windowStart);
    c.windowEnd = static_cast<double>(view.windowEnd);
    const double fadeRate = sampleRate > 1.0 ? sampleRate : NoteVoices::fallbackSampleRate;
    c.crossfadeFrames = std::max(1.0, fadeRate * fadeSeconds);
    return c;
}

/// Whether a note that moves to `next` at `speed` leaves the window.
[[gnu::always_inline]] inline bool crossesEdge(double next, double speed,
                                               const FrameContext& c) noexcept
{
    return (speed >= 0.0 && next >= c.windowEnd) || (speed < 0.0 && next < c.windowStart);
}

/// The old read continues past the edge at `next` and fades out over the
/// voice's fade time while the note restarts at the other edge.
inline void startSeamCrossfade(NoteSlot& slot, double next, double speed,
                               const FrameContext& c) noexcept
{
    slot.xfadeActive = true;
    slot.xfadePosition = next;
    slot.xfadeGain = 1.0;
    slot.xfadeStep = std::max(std::abs(speed), NoteVoices::minCrossfadeSpeed) / c.crossfadeFrames;
    slot.position = speed >= 0.0 ? c.windowStart : c.windowEnd;
}

/// One note, one frame, after its envelope step: reads (when audible) and
/// advances with the seam crossfade. Returns the note's output pair.
[[gnu::always_inline]] inline StereoRead playNote(NoteSlot& slot, double speed,
                                                  const FrameContext& c) noexcept
{
    StereoRead out{0.0, 0.0};
    const double level = slot.level;
    double position = slot.position;
    if (level > 0.0 && c.canRead)
    {
        const StereoRead now = readStereo(c.view, position);
        if (slot.xfadeActive)
        {
            const StereoRead old = readStereo(c.view, slot.xfadePosition);
            const double newWeight = crossfadeWeight(1.0 - slot.xfadeGain);
            const double oldWeight = crossfadeWeight(slot.xfadeGain);
            out.left = (now.left * newWeight + old.left * oldWeight) * level;
            out.right = (now.right * newWeight + old.right * oldWeight) * level;
        }
        else
        {
            out.left = now.left * level;
            out.right = now.right * level;
        }
    }

    if (slot.xfadeActive)
    {
        slot.xfadePosition += speed;
        slot.xfadeGain = std::clamp(slot.xfadeGain - slot.xfadeStep, 0.0, 1.0);
        if (slot.xfadeGain <= 0.0)
            slot.xfadeActive = false;
    }
    const double next = position + speed;
    if (crossesEdge(next, speed, c))
        startSeamCrossfade(slot, next, speed, c);
    else
        slot.position = next;
    return out;
}

/// How many frames from `position` at `speed` surely neither leave the
/// window nor leave the range readStereo reads without wrapping. The range
/// is narrowed by a whole frame on each side, so the rounding of the running
/// sum (far below a frame) cannot carry a read or a step past an edge. At
/// most `limit`.
[[gnu::always_inline]] inline std::uint32_t framesClearOfEdges(double position, double speed,
                                                               const FrameContext& c,
                                                               std::uint32_t limit) noexcept
{
    const double lowest = std::max(c.windowStart, 1.0) + 1.0;
    const double highest = std::min(c.windowEnd, static_cast<double>(c.view.capacity) - 2.0) - 1.0;
    if (!(position >= lowest && position <= highest))
        return 0;
    if (speed == 0.0)
        return limit;
    const double room = speed > 0.0 ? (highest - position) / speed : (position - lowest) / -speed;
    const double frames = std::floor(room);
    if (!(frames > 0.0))
        return 0;
    return frames >= static_cast<double>(limit) ? limit : static_cast<std::uint32_t>(frames);
}

/// A held note (sustain stage, no crossfade, audible) over frames
/// [frame, frames): the same arithmetic as stepEnvelope + playNote per frame,
/// in a tight loop that stops after the frame whose advance crosses a window
/// edge. Returns the next frame to process.
[[gnu::always_inline]] inline std::uint32_t runHeldNote(NoteSlot& slot, double speed,
                                                        const FrameContext& c, double* left,
                                                        double* right, std::uint32_t frame,
                                                        std::uint32_t frames) noexcept
{
    const double level = slot.level;
    double position = slot.position;
    while (frame < frames)
    {
        // The stretch that needs no edge test and no read bounds test, then
        // one frame with both. The arithmetic is the same on both paths.
        const std::uint32_t clear = framesClearOfEdges(position, speed, c, frames - frame);
        position =
            addHeldNoteReads({c.view.left, c.view.right, c.view.capacity, position, speed, level},
                             left + frame, right + frame, clear);
        frame += clear;
        if (frame == frames)
            break;
        const StereoRead now = readStereo(c.view, position);
        left[frame] += now.left * level;
        right[frame] += now.right * level;
        ++frame;
        const double next = position + speed;
        if (crossesEdge(next, speed, c))
        {
            startSeamCrossfade(slot, next, speed, c);
            return frame;
        }
        position = next;
    }
    slot.position = position;
    return frame;
}

} // namespace

void NoteVoices::processFrame(const LoopBufferView& view, double rate, double fadeSeconds,
                              double& left, double& right) noexcept
{
    if (activeCount == 0)
        return;

    const NoteEnvelope env = getNoteEnvelope();
    const FrameContext context = makeContext(view, sampleRate, fadeSeconds);
    double sumLeft = 0.0;
    double sumRight = 0.0;
    int i = 0;
    while (i < activeCount)
    {
        const int note = activeNotes[static_cast<std::size_t>(i)];
        NoteSlot& slot = notes[static_cast<std::size_t>(note)];
        if (!stepEnvelope(slot, env, sampleRate))
        {
            // The last listed note moves into place i: visit it next.
            removeNote(note);
            continue;
        }
        const double speed = std::clamp(slot.pitchRatio * rate, -maxSpeed, maxSpeed);
        const StereoRead out = playNote(slot, speed, context);
        sumLeft += out.left;
        sumRight += out.right;
        ++i;
    }

    // Notes are visited in list order and removal only moves a later entry
    // into an earlier place, so the most recently processed note is the last
    // listed one.
    if (activeCount > 0)
    {
        notePositionValid = true;
        lastNotePosition = notes[activeNotes[static_cast<std::size_t>(activeCount - 1)]].position;
    }
    left += sumLeft;
    right += sumRight;
}

void NoteVoices::processBlock(const LoopBufferView& view, double rate, double fadeSeconds,
                              double* left, double* right, std::uint32_t frames) noexcept
{
    if (activeCount == 0 || frames == 0)
        return;

    const NoteEnvelope env = getNoteEnvelope();
    const FrameContext context = makeContext(view, sampleRate, fadeSeconds);
    constexpr std::int64_t survives = -1;
    std::array<std::int64_t, noteCount> endFrame; // per note number; set for listed notes
    bool anyEnded = false;

    // Note by note over the whole block, each note's state in a local copy so
    // it stays in registers while the outputs are written.
    for (int i = 0; i < activeCount; ++i)
    {
        const int note = activeNotes[static_cast<std::size_t>(i)];
        NoteSlot slot = notes[static_cast<std::size_t>(note)];
        const double speed = std::clamp(slot.pitchRatio * rate, -maxSpeed, maxSpeed);
        std::int64_t ended = survives;
        std::uint32_t f = 0;
        while (f < frames)
        {
            if (slot.stage == NoteStage::Sustain && !slot.xfadeActive && env.sustain > 0.0 &&
                context.canRead)
            {
                slot.level = env.sustain;
                f = runHeldNote(slot, speed, context, left, right, f, frames);
                continue;
            }
            if (!stepEnvelope(slot, env, sampleRate))
            {
                ended = f;
                break;
            }
            const StereoRead out = playNote(slot, speed, context);
            left[f] += out.left;
            right[f] += out.right;
            ++f;
        }
        notes[static_cast<std::size_t>(note)] = slot;
        endFrame[static_cast<std::size_t>(note)] = ended;
        anyEnded = anyEnded || ended != survives;
    }

    // Remove ended notes frame by frame, visiting the list as processFrame
    // would, so the list order (and the last processed note) come out the same.
    std::int64_t previous = -1;
    while (anyEnded && activeCount > 0)
    {
        std::int64_t frame = survives;
        for (int i = 0; i < activeCount; ++i)
        {
            const std::int64_t e = endFrame[activeNotes[static_cast<std::size_t>(i)]];
            if (e > previous && (frame == survives || e < frame))
                frame = e;
        }
        if (frame == survives)
            break;
        // The note processed last before this frame, in case none survives it.
        const double lastBefore =
            notes[activeNotes[static_cast<std::size_t>(activeCount - 1)]].position;
        int i = 0;
        while (i < activeCount)
        {
            const int note = activeNotes[static_cast<std::size_t>(i)];
            if (endFrame[static_cast<std::size_t>(note)] == frame)
            {
                removeNote(note);
                continue;
            }
            ++i;
        }
        if (activeCount == 0 && frame > 0)
        {
            notePositionValid = true;
            lastNotePosition = lastBefore;
        }
        previous = frame;
    }
    if (activeCount > 0)
    {
        notePositionValid = true;
        lastNotePosition = notes[activeNotes[static_cast<std::size_t>(activeCount - 1)]].position;
    }
}

void NoteVoices::wrapIntoWindow(std::uint32_t start, std::uint32_t end) noexcept
{
    for (int i = 0; i < activeCount; ++i)
    {
        NoteSlot& slot = notes[activeNotes[static_cast<std::size_t>(i)]];
        slot.position = wrapPosition(slot.position, start, end);
        if (slot.xfadeActive)
            slot.xfadePosition = wrapPosition(slot.xfadePosition, start, end);
    }
    if (notePositionValid)
        lastNotePosition = wrapPosition(lastNotePosition, start, end);
}

} // namespace vesk
