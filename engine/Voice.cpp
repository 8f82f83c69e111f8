/*
 * Runs one loop voice over caller-owned stereo buffers. Before any frames are written, process
 * advances per frame the tape-stop ramp and the rate and gain smoothers, then steps the recorder
 * and plays through the heads. While recording, the writer trails the heads and the seam fills
 * gaps and post-roll. After the frame loop, the block runs through the notes, the tape stage, the
 * post filters and the mix. The setters change the smoothers, recorder, heads and seam between
 * blocks. Every call but attach needs a successful initialize first, and writes widen the shared
 * dirty range.
 */
#include "Voice.h"

#include "EngineMath.h"
#include "EventRing.h"
#include "HeadDebugLog.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
// The periodic diagnostics line appears at most every quarter second.
constexpr double statusLineSeconds = 0.25;
} // namespace

EngineStatus Voice::initialize(const VoiceSetup& setup) noexcept
{
    // The negated comparison also rejects a NaN sample rate. An empty window such as [5,5) fails,
    // while windowEnd equal to capacity passes. A rejected setup returns before any member
    // changes, so an earlier valid setup stays in force.
    if (setup.bufferLeft == nullptr || setup.bufferRight == nullptr || setup.capacity == 0 ||
        !(setup.sampleRate > 0.0) || !(setup.windowStart < setup.windowEnd) ||
        setup.windowEnd > setup.capacity)
        return EngineStatus::invalidArgument;

    slot = setup.slot;
    sampleRate = setup.sampleRate;
    bufferLeft = setup.bufferLeft;
    bufferRight = setup.bufferRight;
    capacity = setup.capacity;
    windowStart.store(setup.windowStart, std::memory_order_relaxed);
    windowEnd.store(setup.windowEnd, std::memory_order_relaxed);
    // The dirty range starts as the whole window; later writes only widen it.
    dirtyStart = setup.windowStart;
    dirtyEnd = setup.windowEnd;
    // The caller hands over silent buffers (or puts audio in place itself
    // and says where, setTouchedRange).
    touchedStart = noTouchedStart;
    touchedEnd = 0;
    hasRegion.store(false, std::memory_order_relaxed);
    regionStart.store(setup.windowStart, std::memory_order_relaxed);
    regionEnd.store(setup.windowEnd, std::memory_order_relaxed);
    playbackEnabled.store(false, std::memory_order_relaxed);
    recordEnabled.store(false, std::memory_order_relaxed);
    flagsChanged = false;
    wrapCount.store(0, std::memory_order_relaxed);

    userRate = 1.0;
    rateRatio.store(1.0, std::memory_order_relaxed);
    // All three smoothers start at 1.0: unity rate, and full keep and write gains.
    for (LinearSmoother* smoother : {&rateSmoother, &keepSmoother, &writeSmoother})
    {
        smoother->steps = 1;
        smoother->reset(1.0);
    }

    // The fade time is clamped to 0..maxFadeSeconds before the heads see it.
    heads.initialize(capacity, setup.windowStart, setup.windowEnd, sampleRate,
                     clampDouble(setup.fadeSeconds, 0.0, maxFadeSeconds));
    recorder.initialize(sampleRate);
    // The published record fade is read back from the recorder, so it shows the value the recorder
    // actually keeps.
    recordFadeSeconds.store(recorder.getPostRollSeconds(), std::memory_order_relaxed);
    writer.initialize(sampleRate, capacity, setup.windowStart, setup.windowEnd);
    seam.clear();
    notes.prepare(sampleRate);
    // The seed depends only on the slot, so each slot gets the same note generator sequence after
    // every initialize.
    notes.setGeneratorSeed(NoteVoices::generatorSeedForSlot(slot));
    notes.reset(setup.windowStart);
    tapeStop.reset();
    tapeStage.prepare(sampleRate);
    postFilters.prepare(sampleRate);
    mix.prepare(sampleRate);
    statusLogged = false;
    lastStatusClock = 0;
    // Set last, so a voice whose setup failed keeps answering invalidState and outputs silence.
    initialised = true;
    return EngineStatus::ok;
}

void Voice::attach(EventRing* eventRing, HeadDebugLog* log) noexcept
{
    events = eventRing;
    debugLog = log;
}

void Voice::emit(std::uint8_t kind, std::uint64_t offset, std::uint64_t time) noexcept
{
    // Without an attached ring, events are dropped.
    if (events != nullptr)
        events->push(static_cast<EngineEventKind>(kind), slot, offset, time);
}

void Voice::writeSample(std::uint32_t index, double left, double right, double keep,
                        double write) noexcept
{
    // Bounded by the buffer capacity, not the window, so seam writes past the window edge still
    // land.
    if (index >= capacity)
        return;
    const double k = clampDouble(keep, 0.0, 1.0);
    const double w = clampDouble(write, 0.0, 1.0);
    // For example, keep 0.5 and write 1 with a stored 0.4 and an input of 0.2 gives 0.5 × 0.4 +
    // 0.2 = 0.4.
    bufferLeft[index] = k * bufferLeft[index] + w * left;
    bufferRight[index] = k * bufferRight[index] + w * right;
    widenDirty(index);
}

void Voice::process(std::uint32_t frames, const double* inLeft, const double* inRight,
                    double* outLeft, double* outRight) noexcept
{
    if (!initialised)
    {
        // An uninitialised voice still fills both outputs, so callers always get defined samples.
        std::fill(outLeft, outLeft + frames, 0.0);
        std::fill(outRight, outRight + frames, 0.0);
        return;
    }
    // The window is read once, and the whole block uses this copy.
    const std::uint32_t start = windowStart.load(std::memory_order_relaxed);
    const std::uint32_t end = windowEnd.load(std::memory_order_relaxed);
    mix.beginBlock();
    const LoopBufferView view{bufferLeft, bufferRight, capacity, start, end};
    // Notes run once per block when the rate cannot change within it (the
    // same samples for half the cost), else frame by frame.
    const bool notesSounding = notes.getActiveCount() > 0;
    // Notes take the block path only when neither the rate smoother nor the tape-stop ramp can
    // move the rate inside this block.
    const bool steadyRate = rateSmoother.current == rateSmoother.target && tapeStop.isSteady();
    const bool notesPerFrame = notesSounding && !steadyRate;

    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // 1. A flag change since the last frame.
        if (i == 0 && flagsChanged)
        {
            // Reported once per block at its first frame, stamped with the block's start clock.
            emit(static_cast<std::uint8_t>(EngineEventKind::flagsChanged), 0, clock);
            flagsChanged = false;
        }

        // 2.-4. Rate, gains and the recorder.
        const double p0 = heads.activeHead().position;
        // A steady tape-stop ramp would return its factor unchanged.
        const double speedFactor = tapeStop.isSteady()
                                       ? tapeStop.getSpeedFactor()
                                       : tapeStop.next(heads.getFadeSeconds(), sampleRate);
        // The tape-stop factor scales the smoothed rate, and the product is clamped again because
        // the factor is applied after the smoother.
        const double rate = clampDouble(rateSmoother.next() * speedFactor, -maxRate, maxRate);
        const double keepGain = keepSmoother.next();
        const double writeGain = writeSmoother.next();
        heads.setActiveRate(rate);
        const RecorderStep rec = recorder.step(keepGain, writeGain, rate);
        // The recorder decides the stop itself; the published flag is only brought in line and
        // reported at the next block.
        if (rec.stoppedByLength)
        {
            // A "Once" recording ended by itself: the record flag follows.
            recordEnabled.store(false, std::memory_order_relaxed);
            flagsChanged = true;
        }

        // 5. The tape only moves while the heads run: recording into a
        //    stopped tape would pile the input onto the same few frames. A
        //    take whose tape stopped has faded its writing out; it resumes
        //    on the first frame it has not written (below).
        const bool writeActive = rec.after == RecorderState::recording && heads.isRunning() &&
                                 !recorder.isWritingPaused();
        // Parks the heads 8 frames ahead of the writer in its direction. For example, a writer at
        // 100 moving up gives resume 108, and the record head, trailing by headDistance, comes
        // back to 100.
        if (rec.writingPaused && rec.after == RecorderState::recording && !heads.isPlayEnabled())
        {
            // The heads park so that the record head, 8 frames behind, comes
            // back exactly where this take's writing faded out: nothing is
            // written twice.
            const double resume = static_cast<double>(writer.getWritePosition()) +
                                  TapeWriter::headDistance * writer.getDirection();
            heads.cut(wrapIntoWindow(resume, start, end), heads.activeHead().rate);
        }

        // 6. Record input.
        const double inL = inLeft[i];
        const double inR = inRight[i];

        // 7. Recorder events.
        const bool finished = rec.before != RecorderState::idle && rec.after == RecorderState::idle;
        // Event offsets are the frame index within the block; times are the voice clock of that
        // frame.
        if (rec.enteredFinishing)
            emit(static_cast<std::uint8_t>(EngineEventKind::recordStopping), i, clock + i);
        if (finished)
            emit(static_cast<std::uint8_t>(EngineEventKind::recordFinished), i, clock + i);

        // 8. The stop phase takes over from the record head.
        if (rec.enteredFinishing)
        {
            // p0 is the head position before this frame's advance, the same reference the writer
            // uses.
            seam.begin(p0, recorder.isReverse(), start, end, capacity,
                       recorder.postRollFrameCount());
            // The region published to readers is the window in force when the stop phase began.
            hasRegion.store(true, std::memory_order_relaxed);
            regionStart.store(start, std::memory_order_relaxed);
            regionEnd.store(end, std::memory_order_relaxed);
        }

        // 9. A stop at the boundary writes on beyond it.
        if (rec.after == RecorderState::finishing && seam.isAtBoundary())
        {
            // For example, end 1000, three frames beyond and capacity 2000 raise dirtyEnd to at
            // least 1003. In reverse, the start is lowered instead, and the unsigned subtraction
            // is guarded so it stops at 0.
            const std::uint32_t beyond = seam.countBoundaryFrame();
            if (seam.isReverse())
                dirtyStart = std::min(dirtyStart, start > beyond ? start - beyond : 0u);
            else
                dirtyEnd = std::max(dirtyEnd, std::min(capacity, end + beyond));
        }

        // 10. Fill the gap between record head and play head.
        std::uint32_t index = 0;
        // A frame that fills a gap frame does no post-roll write in step 12.
        const bool wrotePending = seam.takePending(index);
        if (wrotePending)
            writeSample(index, inL, inR, rec.keep, rec.write);

        // 11. Play, and record behind the head.
        double playL = 0.0;
        double playR = 0.0;
        // processFrame reports whether the active head wrapped during this frame, which step 14
        // acts on.
        const bool wrapped = heads.processFrame(bufferLeft, bufferRight, playL, playR);
        if (writeActive)
        {
            // writeFrame expects the head position from before this frame, hence p0 rather than
            // the advanced position.
            writer.writeFrame(inL, inR, p0, rate, rec.keep, rec.write, bufferLeft, bufferRight);
            const std::uint32_t* indices = writer.writtenIndices();
            for (std::uint32_t k = 0; k < writer.writtenCount(); ++k)
                widenDirty(indices[k]);
        }
        else
        {
            // With no write, the old index list is emptied so step 15 sees nothing. Unsyncing
            // makes the next write snap to the head instead of continuing from a stale position.
            writer.clearWritten();
            writer.unsync();
        }

        // 12. The post-roll continues where the gap filling ended, one frame
        //     per frame (a frame that filled the gap has had its write).
        if (rec.after == RecorderState::finishing && seam.isActive() && !wrotePending &&
            !seam.hasPending() && seam.takeLinear(index))
            writeSample(index, inL, inR, rec.keep, rec.write);

        // 13. Note voices; the tape and filter chain, volume and pan follow
        //     after the frames (nothing in a frame depends on them).
        if (notesPerFrame)
            notes.processFrame(view, rate, heads.getFadeSeconds(), playL, playR);
        // These are the dry head samples plus per-frame notes; the block stages below process them
        // in place.
        outLeft[i] = playL;
        outRight[i] = playR;

        // 14. Wrap.
        if (wrapped)
        {
            if (rec.before == RecorderState::recording)
            {
                // Only a take that was recording before this frame arms the pre-roll mirror and
                // ends its ramp-in on the wrap.
                seam.enablePreRoll(rate < 0.0, recorder.postRollFrameCount());
                recorder.finishRampIn();
            }
            wrapCount.fetch_add(1, std::memory_order_relaxed);
            emit(static_cast<std::uint8_t>(EngineEventKind::wrap), i, clock + i);
            logCut();
        }

        // 15. Keep the loop's first frames mirrored beyond its end.
        if (rec.after == RecorderState::recording && writer.writtenCount() > 0)
        {
            // Only the last index written this frame is remembered.
            seam.rememberWritten(writer.writtenIndices()[writer.writtenCount() - 1]);
            seam.mirrorPreRoll(
                writer.writtenIndices(), writer.writtenLeftSamples(), writer.writtenRightSamples(),
                writer.writtenCount(), writer.lastKeep(), writer.lastWrite(), start, end, capacity,
                bufferLeft, bufferRight, [this](std::uint32_t mirrored) { widenDirty(mirrored); });
        }

        // 16. A finished recording leaves no seam state behind.
        if (finished)
            seam.clear();
    }
    // In the block path the rate cannot move, so it is computed once from the smoother's current
    // value and the steady tape-stop factor.
    if (notesSounding && !notesPerFrame)
    {
        const double rate =
            clampDouble(rateSmoother.current * tapeStop.getSpeedFactor(), -maxRate, maxRate);
        notes.processBlock(view, rate, heads.getFadeSeconds(), outLeft, outRight, frames);
    }
    // The order is tape stage, post filters, then mix, each working in place on the whole block.
    tapeStage.processBlock(outLeft, outRight, frames);
    postFilters.processBlock(outLeft, outRight, frames);
    mix.processBlock(outLeft, outRight, frames);
    // The clock advances only after the block, which is why frame events above use clock + i.
    clock += frames;
    logStatus();
}

// Operations --------------------------------------------------------------

EngineStatus Voice::setPlaybackEnabled(bool on) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    // The previous value decides below whether tape-stop and the flags event react; the heads and
    // recorder are updated on every call.
    const bool previous = playbackEnabled.load(std::memory_order_relaxed);
    if (debugLog != nullptr && debugLog->isEnabled())
        debugLog->post("[HEADDBG_CMD voice=%u t=%.3fs setPlaybackEnabled(%d) prev=%d\n", slot,
                       clockSeconds(), on ? 1 : 0, previous ? 1 : 0);
    playbackEnabled.store(on, std::memory_order_relaxed);
    heads.setPlayEnabled(on);
    // A take fades its writing out within the heads' own fade-out, so that
    // it is complete before the tape stands still.
    const double fadeFrames = std::max(1.0, std::round(heads.getFadeSeconds() * sampleRate));
    // The ramp is capped by the head fade. For example, a 0.01 s fade at 48000 Hz gives 480
    // frames, so a 1000-frame ramp shrinks to 480; a zero fade still leaves one frame.
    recorder.setTapeMoving(
        on, std::min(recorder.getRampFrames(), static_cast<std::uint32_t>(fadeFrames)));
    if (previous != on)
    {
        tapeStop.playbackChanged(on);
        flagsChanged = true;
    }
    return EngineStatus::ok;
}

EngineStatus Voice::setRecordEnabled(bool on) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    const bool previous = recordEnabled.load(std::memory_order_relaxed);
    if (debugLog != nullptr && debugLog->isEnabled())
        debugLog->post("[HEADDBG_CMD voice=%u t=%.3fs setRecordEnabled(%d) prev=%d state=%d\n",
                       slot, clockSeconds(), on ? 1 : 0, previous ? 1 : 0,
                       static_cast<int>(recorder.getState()));
    recordEnabled.store(on, std::memory_order_relaxed);
    // The request is passed to the recorder, and a running take may honour it only later.
    recorder.setRequested(on);
    // A new recording starts with a clean seam, but one that is still
    // finishing keeps writing its post-roll: the request waits for it, and
    // the seam is cleared when it ends.
    if (on && !previous && recorder.getState() == RecorderState::idle)
        seam.clear();
    if (previous != on)
        flagsChanged = true;
    return EngineStatus::ok;
}

void Voice::updateRateTarget() noexcept
{
    // For example, a user rate of 2 with a ratio of 0.5 targets 1.0.
    rateSmoother.setTarget(clampDouble(userRate * getRateRatio(), -maxRate, maxRate));
}

EngineStatus Voice::setRate(double rate) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    // The user rate is stored apart from the ratio so that a later ratio change can recombine
    // them.
    userRate = clampDouble(rate, -maxRate, maxRate);
    updateRateTarget();
    return EngineStatus::ok;
}

EngineStatus Voice::setRateRatio(double ratio) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    // Zero, negative and NaN ratios all fall back to 1.0, since the comparison is false for each.
    rateRatio.store(ratio > 0.0 ? ratio : 1.0, std::memory_order_relaxed);
    // The ratio comes with new audio (a load, a restore, a new engine rate):
    // that audio plays at its pitch from its first frame, with no glide from
    // the old ratio.
    updateRateTarget();
    // Skips the glide by moving the smoother straight to its new target.
    rateSmoother.reset(rateSmoother.target);
    return EngineStatus::ok;
}

EngineStatus Voice::setRateTime(double seconds) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    rateSmoother.setTime(seconds, sampleRate);
    return EngineStatus::ok;
}

EngineStatus Voice::setFadeTime(double seconds) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    heads.setFadeSeconds(clampDouble(seconds, 0.0, maxFadeSeconds));
    return EngineStatus::ok;
}

EngineStatus Voice::setRecordFadeTime(double seconds) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    recorder.setPostRollSeconds(seconds);
    recordFadeSeconds.store(recorder.getPostRollSeconds(), std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus Voice::setContinuousRecord(bool on) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    recorder.setContinuous(on);
    return EngineStatus::ok;
}

EngineStatus Voice::setRecordLengthFrames(std::uint64_t frames) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    // A zero length is refused, and the recorder keeps its old length.
    if (frames == 0)
        return EngineStatus::invalidArgument;
    recorder.setOnceLengthFrames(frames);
    return EngineStatus::ok;
}

EngineStatus Voice::setInputWriteGain(double gain) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    writeSmoother.setTarget(clampDouble(gain, 0.0, 1.0));
    return EngineStatus::ok;
}

EngineStatus Voice::setInputWriteGainTime(double seconds) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    writeSmoother.setTime(seconds, sampleRate);
    return EngineStatus::ok;
}

EngineStatus Voice::setBufferKeepGain(double gain) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    keepSmoother.setTarget(clampDouble(gain, 0.0, 1.0));
    return EngineStatus::ok;
}

EngineStatus Voice::setBufferKeepGainTime(double seconds) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    keepSmoother.setTime(seconds, sampleRate);
    return EngineStatus::ok;
}

EngineStatus Voice::jumpToFrames(double frames) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    // A jump keeps the active head's current rate.
    heads.cut(frames, heads.activeHead().rate);
    logCut();
    return EngineStatus::ok;
}

EngineStatus Voice::setLoopWindow(std::uint32_t start, std::uint32_t end) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    // The same checks as initialize, against the capacity fixed there.
    if (!(start < end) || end > capacity)
        return EngineStatus::invalidArgument;

    windowStart.store(start, std::memory_order_relaxed);
    windowEnd.store(end, std::memory_order_relaxed);
    // A seam laid out for the old window is dropped before the heads and writer move.
    seam.clear();
    heads.setWindow(start, end);
    writer.setWindow(start, end);
    notes.wrapIntoWindow(start, end);

    const PlayHead& head = heads.activeHead();
    const bool outside = head.position < start || head.position >= end;
    // A head already fading out is left to finish its fade instead of being cut again.
    const bool forceCut = outside && head.state != HeadState::fadeOut;
    if (debugLog != nullptr && debugLog->isEnabled())
    {
        debugLog->post("[HEADDBG_BOUNDARY_SET voice=%u t=%.3fs loop=[%u,%u) phase=%.2f "
                       "outside=%d forceCut=%d activeState=%s activeRate=%.4f]\n",
                       slot, clockSeconds(), start, end, head.position, outside ? 1 : 0,
                       forceCut ? 1 : 0, headStateName(head.state), head.rate);
        if (outside)
            debugLog->post("[HEADDBG_BOUNDARY voice=%u t=%.3fs outside=1 forceCut=%d "
                           "phase=%.2f loop=[%u,%u) activeState=%s activeRate=%.4f\n",
                           slot, clockSeconds(), forceCut ? 1 : 0, head.position, start, end,
                           headStateName(head.state), head.rate);
    }
    if (forceCut)
    {
        const double length = static_cast<double>(end - start);
        // For example, a window of [100,200) and a head at 250 cut to 100 + (150 mod 100) = 150,
        // keeping the offset within the loop.
        heads.cut(start + positiveModulo(head.position - start, length), head.rate);
        logCut();
    }
    else if (heads.isParked())
    {
        // Heads still fading out after a stop resume inside the new window.
        heads.cut(wrapIntoWindow(heads.publishedPosition(), start, end), head.rate);
    }
    // A take still in its post-roll continues from the active head's new position and direction
    // inside the new window.
    if (recorder.getState() == RecorderState::finishing)
    {
        const PlayHead& now = heads.activeHead();
        seam.restart(now.position, now.rate < 0.0, start, end, capacity);
    }
    // A dirty bound left beyond the new window is pulled back to that window's edge.
    if (dirtyStart > end)
        dirtyStart = start;
    if (dirtyEnd < start)
        dirtyEnd = end;
    return EngineStatus::ok;
}

EngineStatus Voice::noteOn(int note) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    const LoopBufferView view{bufferLeft, bufferRight, capacity, getWindowStart(), getWindowEnd()};
    const PlayHead& head = heads.activeHead();
    // A note the voice set rejects comes back as invalidArgument.
    return notes.noteOn(note, view, head.position, head.rate) ? EngineStatus::ok
                                                              : EngineStatus::invalidArgument;
}

EngineStatus Voice::noteOff(int note) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    return notes.noteOff(note) ? EngineStatus::ok : EngineStatus::invalidArgument;
}

// Diagnostics -------------------------------------------------------------

double Voice::clockSeconds() const noexcept
{
    // A non-positive sample rate reads as time 0 rather than dividing by it.
    return sampleRate > 0.0 ? static_cast<double>(clock) / sampleRate : 0.0;
}

void Voice::logCut() noexcept
{
    // Logging is skipped entirely when no log is attached or it is disabled.
    if (debugLog == nullptr || !debugLog->isEnabled())
        return;
    const HeadCutRecord& cut = heads.lastCut();
    debugLog->post(
        "[HEADDBG_CUT kind=%s voice=%u t=%.3fs audible=%d target=%.2f "
        "oldActive{phase=%.2f rate=%.4f state=%s} "
        "oldInactive{phase=%.2f rate=%.4f state=%s} "
        "newActive{phase=%.2f rate=%.4f state=%s} "
        "newInactive{phase=%.2f rate=%.4f state=%s}\n",
        cut.wrap ? "wrap" : "explicit", slot, clockSeconds(), cut.audible ? 1 : 0, cut.target,
        cut.oldActive.position, cut.oldActive.rate, headStateName(cut.oldActive.state),
        cut.oldInactive.position, cut.oldInactive.rate, headStateName(cut.oldInactive.state),
        cut.newActive.position, cut.newActive.rate, headStateName(cut.newActive.state),
        cut.newInactive.position, cut.newInactive.rate, headStateName(cut.newInactive.state));
}

void Voice::logStatus() noexcept
{
    if (debugLog == nullptr || !debugLog->isEnabled())
        return;
    // For example, 0.25 s at 48000 Hz gives 12000 frames. The interval never drops below one
    // frame, even at very low rates.
    const auto interval =
        static_cast<std::uint64_t>(std::max(1ll, std::llround(statusLineSeconds * sampleRate)));
    // The first call after initialize always logs, because statusLogged starts false.
    if (statusLogged && clock - lastStatusClock < interval)
        return;
    statusLogged = true;
    lastStatusClock = clock;
    const PlayHead& a = heads.activeHead();
    const PlayHead& b = heads.inactiveHead();
    const bool requested = heads.isPlayEnabled();
    // A full stop needs playback off and both heads stopped, not just the active one.
    const bool fullStop =
        !requested && a.state == HeadState::stopped && b.state == HeadState::stopped;
    debugLog->post("[HEADDBG voice=%u t=%.3fs req=%d aud=%d fullStop=%d recEn=%d recState=%d "
                   "loop=[%u,%u) active{phase=%.2f rate=%.4f state=%s} "
                   "inactive{phase=%.2f rate=%.4f state=%s}\n",
                   slot, clockSeconds(), requested ? 1 : 0, heads.isRunning() ? 1 : 0,
                   fullStop ? 1 : 0, isRecordEnabled() ? 1 : 0,
                   static_cast<int>(recorder.getState()), getWindowStart(), getWindowEnd(),
                   a.position, a.rate, headStateName(a.state), b.position, b.rate,
                   headStateName(b.state));
}

} // namespace vesk
