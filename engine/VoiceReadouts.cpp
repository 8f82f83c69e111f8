// Voice: loading audio, restoring a dump's recorded range, clearing the
// recorded audio's state, and the heads read-out (list and board).
#include "Voice.h"

#include "EngineMath.h"

#include <algorithm>
#include <array>

namespace vesk
{

namespace
{
// Where `position` lies in [start, end), as a fraction in [0, 1); 0 for an
// empty window.
double windowPhase(double position, double start, double end) noexcept
{
    const double length = end - start;
    if (!(length > 0.0))
        return 0.0;
    const double phase = positiveModulo(position - start, length) / length;
    // A remainder just below the length can round up to a phase of 1.
    return phase < 1.0 ? phase : 0.0;
}

// A note's state in the read-out: 1 attacking, 2 in decay or sustain, 3
// releasing, 0 otherwise.
std::uint8_t noteState(NoteStage stage) noexcept
{
    switch (stage)
    {
    case NoteStage::Attack:
        return 1;
    case NoteStage::Decay:
    case NoteStage::Sustain:
        return 2;
    case NoteStage::Release:
        return 3;
    case NoteStage::Off:
        break;
    }
    return 0;
}
} // namespace

EngineStatus Voice::resetForLoadedAudio(std::uint32_t frames) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (frames == 0 || frames > capacity)
        return EngineStatus::invalidArgument;

    setRecordEnabled(false);
    setPlaybackEnabled(false);
    // The recorder returns to idle at once. Turning the request off alone
    // would start a stop phase on the next frame, and its post-roll would
    // write the live input over the audio that was just loaded.
    const bool continuous = recorder.isContinuous();
    const double postRollSeconds = recorder.getPostRollSeconds();
    const std::uint64_t onceLength = recorder.getOnceLengthFrames();
    recorder.initialize(sampleRate);
    recorder.setContinuous(continuous);
    recorder.setPostRollSeconds(postRollSeconds);
    recorder.setOnceLengthFrames(onceLength);
    writer.unsync();

    setLoopWindow(0, frames);
    dirtyStart = 0;
    dirtyEnd = frames;
    touchedStart = 0;
    touchedEnd = frames;
    regionStart.store(0, std::memory_order_relaxed);
    regionEnd.store(frames, std::memory_order_relaxed);
    hasRegion.store(true, std::memory_order_relaxed);
    seam.clear();
    notes.reset(0);

    const double rate = heads.activeHead().rate;
    heads.cut(rate < 0.0 ? static_cast<double>(frames) : 0.0, rate);
    logCut();
    return EngineStatus::ok;
}

EngineStatus Voice::setRecordedRange(std::uint32_t start, std::uint32_t end) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (!(start < end) || end > capacity)
        return EngineStatus::invalidArgument;
    dirtyStart = start;
    dirtyEnd = end;
    regionStart.store(start, std::memory_order_relaxed);
    regionEnd.store(end, std::memory_order_relaxed);
    hasRegion.store(true, std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus Voice::setWrittenRange(std::uint32_t start, std::uint32_t end) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (start > end || end > capacity)
        return EngineStatus::invalidArgument;
    dirtyStart = start;
    dirtyEnd = end;
    return EngineStatus::ok;
}

EngineStatus Voice::setTouchedRange(std::uint32_t start, std::uint32_t end) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (start > end || end > capacity)
        return EngineStatus::invalidArgument;
    touchedStart = start < end ? start : noTouchedStart;
    touchedEnd = start < end ? end : 0u;
    return EngineStatus::ok;
}

EngineStatus Voice::clearRecordedState() noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    const std::uint32_t start = windowStart.load(std::memory_order_relaxed);
    const std::uint32_t end = windowEnd.load(std::memory_order_relaxed);
    dirtyStart = start;
    dirtyEnd = end;
    touchedStart = noTouchedStart; // the caller zeroed the buffers
    touchedEnd = 0;
    hasRegion.store(false, std::memory_order_relaxed);
    regionStart.store(start, std::memory_order_relaxed);
    regionEnd.store(end, std::memory_order_relaxed);
    wrapCount.store(0, std::memory_order_relaxed);
    seam.clear();
    notes.reset(start);
    return EngineStatus::ok;
}

std::uint32_t Voice::collectHeadInfo(HeadInfo* out, std::uint32_t capacityEntries) const noexcept
{
    const double start = windowStart.load(std::memory_order_relaxed);
    const double end = windowEnd.load(std::memory_order_relaxed);
    std::uint32_t n = 0;
    const PlayHead* pair[2] = {&heads.activeHead(), &heads.inactiveHead()};
    for (std::uint8_t kind = 0; kind < 2 && n < capacityEntries; ++kind)
    {
        const PlayHead& head = *pair[kind];
        HeadInfo& e = out[n++];
        e.kind = kind;
        e.state = static_cast<std::uint8_t>(head.state);
        // A head fading out past the window edge may leave the buffer; it
        // reads it modulo the capacity, and so does the read-out.
        e.positionSeconds = positiveModulo(head.position, capacity) / sampleRate;
        e.phase = windowPhase(head.position, start, end);
        e.rate = head.rate;
        e.gain = head.state != HeadState::stopped ? 1.0 : 0.0;
        e.note = 0;
        e.fadingOut = head.state == HeadState::fadeOut;
    }
    if (notes.getActiveCount() == 0)
        return n;
    // Sounding notes in activation order. The voices' own list reorders when
    // a note ends (the last entry moves into its place), so sort by the
    // activation count: at most 128 entries, on the stack.
    std::array<std::uint8_t, NoteVoices::noteCount> order{};
    std::size_t sounding = 0;
    for (int note = 0; note < NoteVoices::noteCount; ++note)
    {
        if (notes.getSlot(note).active)
            order[sounding++] = static_cast<std::uint8_t>(note);
    }
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(sounding),
              [this](std::uint8_t a, std::uint8_t b)
              { return notes.getSlot(a).activation < notes.getSlot(b).activation; });
    const double activeRate = heads.activeHead().rate;
    for (std::size_t k = 0; k < sounding && n < capacityEntries; ++k)
    {
        const int note = order[k];
        const NoteSlot& slotState = notes.getSlot(note);
        HeadInfo& e = out[n++];
        e.kind = 2;
        e.state = noteState(slotState.stage);
        e.positionSeconds = positiveModulo(slotState.position, capacity) / sampleRate;
        e.phase = windowPhase(slotState.position, start, end);
        e.rate = clampDouble(activeRate * slotState.pitchRatio, -maxRate, maxRate);
        e.gain = slotState.level;
        e.note = static_cast<std::uint8_t>(note);
        e.fadingOut = slotState.stage == NoteStage::Release;
    }
    return n;
}

void Voice::publishReadouts() noexcept
{
    HeadInfo entries[VoiceReadoutBoard::maxEntries];
    const std::uint32_t n = collectHeadInfo(entries, VoiceReadoutBoard::maxEntries);
    readoutBoard.beginPublish();
    for (std::uint32_t i = 0; i < n; ++i)
        readoutBoard.add(entries[i]);
    readoutBoard.endPublish(heads.activeHead().rate);
}

} // namespace vesk
