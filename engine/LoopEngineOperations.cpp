// LoopEngine's voice and gain operations: validation on the caller's thread,
// then either immediate application (on the applying thread) or a queued
// command that `process` applies at the start of its next block.
#include "LoopEngine.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
// Frame counts and window bounds are 32-bit.
constexpr double maxFrames = 4294967295.0;

// Rejects NaN and both infinities. The checks below that use plain comparisons reject only NaN.
bool isFinite(double x) noexcept
{
    return std::isfinite(x);
}

// A smoothing time: a number of seconds, 0 or more.
bool isValidTime(double seconds) noexcept
{
    // NaN fails both tests and negative values fail the second. Positive infinity passes, and so
    // does -0.0, because it compares equal to 0.
    return !std::isnan(seconds) && seconds >= 0.0;
}
} // namespace

/// Operation kinds of queued commands; 6 is the loop-window move.
enum class LoopEngine::Operation : std::uint8_t
{
    // The kinds share the one-byte kind field with loopWindowCommandKind, which drainCommands
    // routes by equality. Counting up from 16, noteOff is 37, and no member may take that kind's
    // value.
    transport = 16,
    setPlaybackEnabled,
    setRecordEnabled,
    setRate,
    setFadeTime,
    setRecordFadeTime,
    setContinuousRecord,
    setRecordLengthFrames,
    setInputWriteGain,
    setInputWriteGainTime,
    setBufferKeepGain,
    setBufferKeepGainTime,
    setInputGains,
    setInputRoute,
    jumpToSeconds,
    jumpToFraction,
    seekFraction,
    resetLoopWindow,
    globalGainTarget,
    globalGainTime,
    noteOn,
    noteOff,
};

// Dispatch ----------------------------------------------------------------

EngineStatus LoopEngine::submit(Operation operation, VoiceHandle handle, double a, double b,
                                std::uint64_t extra) noexcept
{
    // The handle is split into slot and generation so that apply can tell whether the voice was
    // destroyed after queuing. The values hold the doubles, while extra carries flags, transport
    // actions, frame counts, note numbers, a source handle or a GlobalGain.
    CommandRecord record;
    record.kind = static_cast<std::uint8_t>(operation);
    record.voiceSlot = voiceHandleSlot(handle);
    record.generation = voiceHandleGeneration(handle);
    record.values[0] = a;
    record.values[1] = b;
    record.extra = extra;
    {
        // When direct access is granted, the command runs at once and its real status is returned.
        // The block scope ends that access before the queue path is taken.
        const DirectAccess direct(*this);
        if (direct.granted())
            return apply(record);
    }
    // A queued record is stamped with the current sample clock. The status returned is only the
    // push result, and a later failure to apply shows up as a commandTrouble event from
    // drainCommands.
    record.time = sampleClock.load(std::memory_order_acquire);
    const EngineStatus queued = commands.push(record);
    // The listener is told even when the push failed.
    notifyQueued();
    return queued;
}

void LoopEngine::notifyQueued() const noexcept
{
    // The callback runs on the thread that queued, with the stored context. A null listener means
    // nobody is told.
    if (queueListener != nullptr)
        queueListener(queueListenerContext);
}

void LoopEngine::setQueueListener(QueueListener listener, void* context) noexcept
{
    // Passing nullptr turns notification off. The context is handed back unchanged on each call.
    queueListener = listener;
    queueListenerContext = context;
}

EngineStatus LoopEngine::apply(const CommandRecord& record) noexcept
{
    const auto operation = static_cast<Operation>(record.kind);
    // Global gains carry invalidVoiceHandle, so they are handled before the registry check, which
    // would reject them. Here extra holds the GlobalGain value.
    if (operation == Operation::globalGainTarget || operation == Operation::globalGainTime)
    {
        LinearSmoother& smoother = globalSmoother(static_cast<GlobalGain>(record.extra));
        if (operation == Operation::globalGainTarget)
            smoother.setTarget(record.values[0]);
        else
            smoother.setTime(record.values[0], sampleRate);
        return EngineStatus::ok;
    }
    // A command queued for a loop that has since been destroyed names a
    // slot whose generation moved on.
    if (!registry.isValid(makeVoiceHandle(record.generation, record.voiceSlot)))
        return EngineStatus::invalidVoiceId;
    return applyOperation(record, voices[record.voiceSlot]);
}

// Each case returns the status produced on the applying thread. The clock reading is taken once
// and used to publish the position after jumps.
EngineStatus LoopEngine::applyOperation(const CommandRecord& record, Voice& voice) noexcept
{
    const std::uint32_t slot = record.voiceSlot;
    const double a = record.values[0];
    const double b = record.values[1];
    const std::uint64_t now = sampleClock.load(std::memory_order_relaxed);
    switch (static_cast<Operation>(record.kind))
    {
    case Operation::transport:
        return applyTransport(slot, voice, static_cast<int>(record.extra));
    case Operation::setPlaybackEnabled:
        return voice.setPlaybackEnabled(record.extra != 0);
    case Operation::setRecordEnabled:
        return voice.setRecordEnabled(record.extra != 0);
    case Operation::setRate:
        return voice.setRate(a);
    case Operation::setFadeTime:
        return voice.setFadeTime(a);
    case Operation::setRecordFadeTime:
        return voice.setRecordFadeTime(a);
    case Operation::setContinuousRecord:
        return voice.setContinuousRecord(record.extra != 0);
    case Operation::setRecordLengthFrames:
        return voice.setRecordLengthFrames(record.extra);
    case Operation::setInputWriteGain:
        return voice.setInputWriteGain(a);
    case Operation::setInputWriteGainTime:
        return voice.setInputWriteGainTime(a);
    case Operation::setBufferKeepGain:
        return voice.setBufferKeepGain(a);
    case Operation::setBufferKeepGainTime:
        return voice.setBufferKeepGainTime(a);
    case Operation::setInputGains:
        // Input gains live in the input matrix, indexed by slot, not in the voice, and this case
        // always returns ok.
        matrix.setMainGain(slot, a, b);
        return EngineStatus::ok;
    case Operation::setInputRoute:
    {
        // The full source handle was queued, so a source destroyed between call and apply is
        // caught here by its generation.
        const VoiceHandle source = record.extra;
        if (!registry.isValid(source))
            return EngineStatus::invalidVoiceId;
        matrix.setRoute(slot, voiceHandleSlot(source), a, b);
        return EngineStatus::ok;
    }
    case Operation::jumpToSeconds:
    {
        // The seconds are converted to frames, so 1.5 s at 48000 Hz is 72000. The position is
        // published even when the jump fails.
        const EngineStatus status = voice.jumpToFrames(a * sampleRate);
        publish(slot, now);
        return status;
    }
    case Operation::jumpToFraction:
    {
        // A non-empty recorded region takes precedence over the loop window. With region
        // 1000..5000, a = 0.25 lands at 2000, and a = 1.7 is clamped to 1.0, giving 5000.
        std::uint32_t start = voice.getWindowStart();
        std::uint32_t end = voice.getWindowEnd();
        if (voice.hasRecordedRegion() && voice.getRegionStart() < voice.getRegionEnd())
        {
            start = voice.getRegionStart();
            end = voice.getRegionEnd();
        }
        // The span is tested again because it may have changed since the caller's check.
        if (!(start < end))
            return EngineStatus::invalidState;
        const EngineStatus status =
            voice.jumpToFrames(start + clampDouble(a, 0.0, 1.0) * double(end - start));
        publish(slot, now);
        return status;
    }
    case Operation::seekFraction:
    {
        const std::uint32_t start = voice.getWindowStart();
        const std::uint32_t end = voice.getWindowEnd();
        if (!(start < end))
            return EngineStatus::invalidState;
        // No clamp is applied here, since seekFraction only queues fractions in the 0..1 range.
        const EngineStatus status = voice.jumpToFrames(start + a * double(end - start));
        publish(slot, now);
        return status;
    }
    case Operation::resetLoopWindow:
        return applyResetLoopWindow(slot, voice, a, b);
    case Operation::noteOn:
        return voice.noteOn(static_cast<int>(record.extra));
    case Operation::noteOff:
        return voice.noteOff(static_cast<int>(record.extra));
    // These two kinds are handled in apply before this switch. If one reaches here, it falls
    // through to invalidArgument, as an unknown kind would.
    case Operation::globalGainTarget:
    case Operation::globalGainTime:
        break;
    }
    return EngineStatus::invalidArgument;
}

EngineStatus LoopEngine::applyTransport(std::uint32_t slot, Voice& voice, int action) noexcept
{
    // Both flags are read before any change, so each action decides from the state it found.
    const bool playing = voice.isPlaybackEnabled();
    const bool recording = voice.isRecordEnabled();
    EngineStatus status = EngineStatus::ok;
    switch (static_cast<TransportAction>(action))
    {
    case TransportAction::togglePlay:
        // With both flags on, togglePlay only stops recording and leaves playback running.
        // Otherwise it flips playback.
        return playing && recording ? voice.setRecordEnabled(false)
                                    : voice.setPlaybackEnabled(!playing);
    case TransportAction::toggleRecord:
        // Stopping a recording also turns playback on if it was off. Starting one enables playback
        // first, and recording is enabled only if that succeeded.
        if (recording)
        {
            status = voice.setRecordEnabled(false);
            if (status == EngineStatus::ok && !playing)
                status = voice.setPlaybackEnabled(true);
            return status;
        }
        if (!playing)
            status = voice.setPlaybackEnabled(true);
        return status == EngineStatus::ok ? voice.setRecordEnabled(true) : status;
    case TransportAction::play:
        return voice.setPlaybackEnabled(true);
    case TransportAction::stop:
        // Stop clears only playback, leaving the record flag as it was, and publishes the position
        // at once.
        status = voice.setPlaybackEnabled(false);
        publish(slot, sampleClock.load(std::memory_order_relaxed));
        return status;
    case TransportAction::playAndRecord:
        status = voice.setPlaybackEnabled(true);
        return status == EngineStatus::ok ? voice.setRecordEnabled(true) : status;
    case TransportAction::stopRecording:
        return voice.setRecordEnabled(false);
    }
    return EngineStatus::invalidArgument;
}

EngineStatus LoopEngine::applyResetLoopWindow(std::uint32_t slot, Voice& voice, double startSeconds,
                                              double lengthSeconds) noexcept
{
    // Recording and playback are both stopped first, and any failure aborts before the position is
    // published or the window queued.
    EngineStatus status = voice.setRecordEnabled(false);
    if (status == EngineStatus::ok)
        status = voice.setPlaybackEnabled(false);
    if (status != EngineStatus::ok)
        return status;
    publish(slot, sampleClock.load(std::memory_order_relaxed));
    // The new window is queued, not set, and applyWindow installs it when the queue is next
    // drained. The jump below happens immediately. For example, start 2 s with length 3 s gives a
    // window of 2..5 s and a jump to 2 × sampleRate frames.
    status = pushWindow(slot, startSeconds, startSeconds + lengthSeconds);
    if (status != EngineStatus::ok)
        return status;
    return voice.jumpToFrames(startSeconds * sampleRate);
}

// Windows -----------------------------------------------------------------

EngineStatus LoopEngine::checkWindowSeconds(std::uint32_t slot, double startSeconds,
                                            double endSeconds) const noexcept
{
    // The negated comparisons reject NaN as well as out-of-range values. The end is checked
    // against maxFrames before llround, so rounding cannot overflow.
    if (!(sampleRate > 0.0) || !(startSeconds >= 0.0) || !(startSeconds < endSeconds))
        return EngineStatus::invalidArgument;
    const double startFrames = startSeconds * sampleRate;
    const double endFrames = endSeconds * sampleRate;
    if (!(endFrames <= maxFrames))
        return EngineStatus::invalidArgument;
    const long long start = std::llround(startFrames);
    const long long end = std::llround(endFrames);
    // Rounding can close up a tiny window: at 48000 Hz, 0.000001..0.000005 s is 0.048..0.24
    // frames, both of which round to 0, so it is rejected. The end may equal the voice's capacity.
    if (!(start < end) || end > voices[slot].getCapacity())
        return EngineStatus::invalidArgument;
    return EngineStatus::ok;
}

EngineStatus LoopEngine::pushWindow(std::uint32_t slot, double startSeconds,
                                    double endSeconds) noexcept
{
    CommandRecord record;
    // The generation comes from the registry's current value for the slot, since every caller has
    // already checked the handle. The values are stored in seconds and converted to frames in
    // applyWindow.
    record.kind = loopWindowCommandKind;
    record.voiceSlot = slot;
    record.generation = registry.generation(slot);
    record.time = sampleClock.load(std::memory_order_acquire);
    record.startSeconds = startSeconds;
    record.endSeconds = endSeconds;
    const EngineStatus queued = commands.push(record);
    // When the audio thread itself queues, as applyResetLoopWindow does, the listener is not
    // called.
    if (audioThread.load(std::memory_order_acquire) != std::this_thread::get_id())
        notifyQueued();
    return queued;
}

// The offset is the record's frame position within the block being processed. Generation and
// capacity are tested again because either may have changed since queuing.
EngineStatus LoopEngine::applyWindow(const CommandRecord& record, std::uint64_t offset) noexcept
{
    if (!registry.isValid(makeVoiceHandle(record.generation, record.voiceSlot)))
        return EngineStatus::invalidVoiceId;
    Voice& voice = voices[record.voiceSlot];
    // The rounding matches checkWindowSeconds, so a window that passed there converts to the same
    // frames here, provided the sample rate has not changed.
    const long long start = std::llround(record.startSeconds * sampleRate);
    const long long end = std::llround(record.endSeconds * sampleRate);
    if (!(0 <= start && start < end && end <= voice.getCapacity()))
        return EngineStatus::invalidArgument;
    const EngineStatus status =
        voice.setLoopWindow(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
    if (status != EngineStatus::ok)
        return status;
    // The buffers take the window only after the voice accepted it, so the two never disagree on
    // failure. The event's time is the block's clock value plus the offset.
    buffers.setWindow(record.voiceSlot, static_cast<std::uint32_t>(start),
                      static_cast<std::uint32_t>(end));
    events.push(EngineEventKind::windowApplied, record.voiceSlot, offset,
                sampleClock.load(std::memory_order_relaxed) + offset);
    return EngineStatus::ok;
}

void LoopEngine::drainCommands(std::uint32_t frames) noexcept
{
    const std::uint64_t now = sampleClock.load(std::memory_order_relaxed);
    // The overflow counter is compared with the last value reported. Any number of newly lost
    // commands yields a single commandTrouble event with no voice slot.
    const std::uint64_t overflow = commands.overflowCount();
    if (overflow != reportedCommandOverflow)
    {
        reportedCommandOverflow = overflow;
        events.push(EngineEventKind::commandTrouble, noVoiceSlot, 0, now);
    }
    // A command that cannot be applied any more (its loop was destroyed, its
    // window no longer fits) is dropped and reported; the block itself goes
    // on, so one stale command never silences every loop.
    commands.drain(
        now, frames,
        [this, now](const CommandRecord& record, std::uint64_t offset)
        {
            // The kind byte separates window moves, which need the block offset, from all other
            // operations.
            const EngineStatus status =
                record.kind == loopWindowCommandKind ? applyWindow(record, offset) : apply(record);
            if (status == EngineStatus::ok)
                return;
            // Only the first failure is kept in commandError while it stays ok. Every failure
            // still gets its own event.
            if (commandError == EngineStatus::ok)
                commandError = status;
            events.push(EngineEventKind::commandTrouble, record.voiceSlot, offset, now + offset);
        });
}

// Voice operations ----------------------------------------------------------

EngineStatus LoopEngine::transport(VoiceHandle handle, int action) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // The range check uses togglePlay and stopRecording as bounds, so they must stay the first and
    // last TransportAction values.
    if (action < static_cast<int>(TransportAction::togglePlay) ||
        action > static_cast<int>(TransportAction::stopRecording))
        return EngineStatus::invalidArgument;
    return submit(Operation::transport, handle, 0.0, 0.0, static_cast<std::uint64_t>(action));
}

EngineStatus LoopEngine::setPlaybackEnabled(VoiceHandle handle, bool on) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // The bool travels in extra as 1 or 0, and applyOperation reads it back as extra != 0.
    return submit(Operation::setPlaybackEnabled, handle, 0.0, 0.0, on ? 1 : 0);
}

EngineStatus LoopEngine::setRecordEnabled(VoiceHandle handle, bool on) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    return submit(Operation::setRecordEnabled, handle, 0.0, 0.0, on ? 1 : 0);
}

EngineStatus LoopEngine::setRate(VoiceHandle handle, double rate) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // Only NaN is rejected here. Infinities and negative rates are left for the voice to judge.
    if (std::isnan(rate))
        return EngineStatus::invalidArgument;
    return submit(Operation::setRate, handle, rate);
}

EngineStatus LoopEngine::setFadeTime(VoiceHandle handle, double seconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // NaN is refused, but negative or infinite fade times are passed on to the voice.
    if (std::isnan(seconds))
        return EngineStatus::invalidArgument;
    return submit(Operation::setFadeTime, handle, seconds);
}

EngineStatus LoopEngine::setRecordFadeTime(VoiceHandle handle, double seconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (std::isnan(seconds))
        return EngineStatus::invalidArgument;
    return submit(Operation::setRecordFadeTime, handle, seconds);
}

EngineStatus LoopEngine::setContinuousRecord(VoiceHandle handle, bool on) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    return submit(Operation::setContinuousRecord, handle, 0.0, 0.0, on ? 1 : 0);
}

EngineStatus LoopEngine::setRecordLengthFrames(VoiceHandle handle, std::uint64_t frames) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // A zero length is refused here. Any upper bound is the voice's to enforce.
    if (frames == 0)
        return EngineStatus::invalidArgument;
    return submit(Operation::setRecordLengthFrames, handle, 0.0, 0.0, frames);
}

EngineStatus LoopEngine::setInputWriteGain(VoiceHandle handle, double gain) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (std::isnan(gain))
        return EngineStatus::invalidArgument;
    return submit(Operation::setInputWriteGain, handle, gain);
}

EngineStatus LoopEngine::setInputWriteGainTime(VoiceHandle handle, double seconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // Smoothing times go through isValidTime, unlike the gain values, which only refuse NaN.
    if (!isValidTime(seconds))
        return EngineStatus::invalidArgument;
    return submit(Operation::setInputWriteGainTime, handle, seconds);
}

EngineStatus LoopEngine::setBufferKeepGain(VoiceHandle handle, double gain) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (std::isnan(gain))
        return EngineStatus::invalidArgument;
    return submit(Operation::setBufferKeepGain, handle, gain);
}

EngineStatus LoopEngine::setBufferKeepGainTime(VoiceHandle handle, double seconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (!isValidTime(seconds))
        return EngineStatus::invalidArgument;
    return submit(Operation::setBufferKeepGainTime, handle, seconds);
}

EngineStatus LoopEngine::setInputGains(VoiceHandle handle, double left, double right) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (std::isnan(left) || std::isnan(right))
        return EngineStatus::invalidArgument;
    return submit(Operation::setInputGains, handle, left, right);
}

EngineStatus LoopEngine::setInputRoute(VoiceHandle handle, VoiceHandle source, double left,
                                       double right) noexcept
{
    // Both handles must be live. The source check runs only if the target passed, so the first
    // failure is the one reported.
    EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        status = checkHandle(source);
    if (status != EngineStatus::ok)
        return status;
    // Routing a slot to itself is refused, as is a NaN in either channel gain.
    if (voiceHandleSlot(source) == voiceHandleSlot(handle) || std::isnan(left) || std::isnan(right))
        return EngineStatus::invalidArgument;
    // The full source handle rides in extra so that apply can re-check its generation.
    return submit(Operation::setInputRoute, handle, left, right, source);
}

EngineStatus LoopEngine::jumpToSeconds(VoiceHandle handle, double seconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // The frame count's magnitude must fit in 32 bits. Negative seconds pass this test, and the
    // voice decides what to do with them.
    if (!isFinite(seconds) || !(std::abs(seconds * sampleRate) <= maxFrames))
        return EngineStatus::invalidArgument;
    return submit(Operation::jumpToSeconds, handle, seconds);
}

EngineStatus LoopEngine::jumpToFraction(VoiceHandle handle, double fraction) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (!isFinite(fraction))
        return EngineStatus::invalidArgument;
    // This is an early check of the span, read from the caller's thread. applyOperation repeats
    // it, because the region or window may change before the command is applied.
    const Voice& voice = voices[voiceHandleSlot(handle)];
    const bool region = voice.hasRecordedRegion() && voice.getRegionStart() < voice.getRegionEnd();
    if (!region && !(voice.getWindowStart() < voice.getWindowEnd()))
        return EngineStatus::invalidState;
    return submit(Operation::jumpToFraction, handle, fraction);
}

EngineStatus LoopEngine::seekFraction(VoiceHandle handle, double fraction) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // The negated range test refuses NaN as well as values outside 0..1.
    if (!(fraction >= 0.0 && fraction <= 1.0))
        return EngineStatus::invalidArgument;
    const Voice& voice = voices[voiceHandleSlot(handle)];
    if (!(voice.getWindowStart() < voice.getWindowEnd()))
        return EngineStatus::invalidState;
    return submit(Operation::seekFraction, handle, fraction);
}

EngineStatus LoopEngine::queueLoopWindow(VoiceHandle handle, double startSeconds,
                                         double endSeconds) noexcept
{
    // The window is validated against the voice's capacity, then queued. The returned status is
    // the push result, and the move takes effect when the queue drains.
    EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    const std::uint32_t slot = voiceHandleSlot(handle);
    status = checkWindowSeconds(slot, startSeconds, endSeconds);
    if (status != EngineStatus::ok)
        return status;
    return pushWindow(slot, startSeconds, endSeconds);
}

EngineStatus LoopEngine::setLoopStart(VoiceHandle handle, double seconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // The current length is kept and only the start moves. The start is capped so the window ends
    // no later than the capacity. Example: window 1000..5000 with capacity 10000, and a request of
    // 8000 frames, becomes min(8000, 6000) = 6000, giving 6000..10000.
    if (!(seconds >= 0.0))
        return EngineStatus::invalidArgument;
    const Voice& voice = voices[voiceHandleSlot(handle)];
    const std::uint32_t start = voice.getWindowStart();
    const std::uint32_t end = voice.getWindowEnd();
    // Requiring the length to fit in the capacity keeps latest non-negative.
    if (!(start < end) || voice.getCapacity() < end - start)
        return EngineStatus::invalidState;
    const double length = end - start;
    const double latest = voice.getCapacity() - length;
    const double frames = std::min(std::round(seconds * sampleRate), latest);
    return queueLoopWindow(handle, frames / sampleRate, (frames + length) / sampleRate);
}

EngineStatus LoopEngine::setLoopLength(VoiceHandle handle, double seconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    const Voice& voice = voices[voiceHandleSlot(handle)];
    // The current start is kept. At 48000 Hz with start 48000, a length of 2 s gives n = 96000 and
    // a window of 1..3 s. A NaN length fails the maxFrames test.
    const double frames = seconds * sampleRate;
    if (!(frames <= maxFrames))
        return EngineStatus::invalidArgument;
    const long long n = std::llround(frames);
    const double start = voice.getWindowStart();
    // A length that rounds to zero or below is refused, as is a window that would run past the
    // capacity.
    if (n <= 0 || start + double(n) > voice.getCapacity())
        return EngineStatus::invalidArgument;
    return queueLoopWindow(handle, start / sampleRate, (start + double(n)) / sampleRate);
}

EngineStatus LoopEngine::setLoopWindowFraction(VoiceHandle handle, double startFraction,
                                               double endFraction) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (!isFinite(startFraction) || !isFinite(endFraction))
        return EngineStatus::invalidArgument;
    // Fractions are clamped only after being checked as finite. For a span of 0..10000 frames,
    // 0.2..0.6 becomes 2000..6000 frames, converted back to seconds for queueLoopWindow.
    const double a = clampDouble(startFraction, 0.0, 1.0);
    const double b = clampDouble(endFraction, 0.0, 1.0);
    if (!(a < b))
        return EngineStatus::invalidArgument;
    const Voice& voice = voices[voiceHandleSlot(handle)];
    double spanStart = voice.getWindowStart();
    double spanEnd = voice.getWindowEnd();
    // As in jumpToFraction, a non-empty recorded region is used in place of the loop window.
    if (voice.hasRecordedRegion() && voice.getRegionStart() < voice.getRegionEnd())
    {
        spanStart = voice.getRegionStart();
        spanEnd = voice.getRegionEnd();
    }
    if (!(spanStart < spanEnd))
        return EngineStatus::invalidState;
    const double length = spanEnd - spanStart;
    return queueLoopWindow(handle, (spanStart + a * length) / sampleRate,
                           (spanStart + b * length) / sampleRate);
}

EngineStatus LoopEngine::resetLoopWindow(VoiceHandle handle, double startSeconds,
                                         double lengthSeconds) noexcept
{
    EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // The negated tests refuse NaN, a negative start and a zero or negative length.
    if (!(startSeconds >= 0.0) || !(lengthSeconds > 0.0))
        return EngineStatus::invalidArgument;
    status =
        checkWindowSeconds(voiceHandleSlot(handle), startSeconds, startSeconds + lengthSeconds);
    if (status != EngineStatus::ok)
        return status;
    // This goes through submit rather than pushWindow, so the stop, publish, window queue and jump
    // all run together on the applying thread.
    return submit(Operation::resetLoopWindow, handle, startSeconds, lengthSeconds);
}

// The velocity is ignored. The note number, limited to 0..127, travels in extra.
EngineStatus LoopEngine::noteOn(VoiceHandle handle, int note, int /*velocity*/) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (note < 0 || note > 127)
        return EngineStatus::invalidArgument;
    return submit(Operation::noteOn, handle, 0.0, 0.0, static_cast<std::uint64_t>(note));
}

EngineStatus LoopEngine::noteOff(VoiceHandle handle, int note) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (note < 0 || note > 127)
        return EngineStatus::invalidArgument;
    return submit(Operation::noteOff, handle, 0.0, 0.0, static_cast<std::uint64_t>(note));
}

// Global gains --------------------------------------------------------------

LinearSmoother& LoopEngine::globalSmoother(GlobalGain which) noexcept
{
    // Any value other than dry or wet, including one outside the enum, selects inputSmoother.
    switch (which)
    {
    case GlobalGain::dry:
        return drySmoother;
    case GlobalGain::wet:
        return wetSmoother;
    case GlobalGain::input:
        break;
    }
    return inputSmoother;
}

EngineStatus LoopEngine::setGlobalGainDb(GlobalGain which, double db) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (std::isnan(db))
        return EngineStatus::invalidArgument;
    // The value is clamped only from above, so very low values, including negative infinity, pass.
    // The clamped dB is stored for the getters at call time, before the smoother is given it.
    const double clamped = std::min(db, maxGlobalGainDb);
    gainDb[static_cast<int>(which)].store(clamped, std::memory_order_relaxed);
    // The dB value is converted to a linear gain before queuing, so apply sets a linear target
    // directly.
    return submit(Operation::globalGainTarget, invalidVoiceHandle, decibelsToGain(clamped), 0.0,
                  static_cast<std::uint64_t>(which));
}

EngineStatus LoopEngine::setGlobalGainTime(GlobalGain which, double seconds) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (!isValidTime(seconds))
        return EngineStatus::invalidArgument;
    // The time stays in seconds and is converted with the sample rate when the smoother's setTime
    // runs.
    return submit(Operation::globalGainTime, invalidVoiceHandle, seconds, 0.0,
                  static_cast<std::uint64_t>(which));
}

EngineResult<double> LoopEngine::getGlobalGainDb(GlobalGain which) const noexcept
{
    if (!initialised)
        return {EngineStatus::invalidState, 0.0};
    // The getter returns the last requested clamped dB value, not the smoother's current gain
    // mid-slew.
    return {EngineStatus::ok, gainDb[static_cast<int>(which)].load(std::memory_order_relaxed)};
}

// The per-bus setters and getters below only bind a GlobalGain value to the shared implementations
// above.
EngineStatus LoopEngine::setInputGainDb(double db) noexcept
{
    return setGlobalGainDb(GlobalGain::input, db);
}

EngineStatus LoopEngine::setDryGainDb(double db) noexcept
{
    return setGlobalGainDb(GlobalGain::dry, db);
}

EngineStatus LoopEngine::setWetGainDb(double db) noexcept
{
    return setGlobalGainDb(GlobalGain::wet, db);
}

EngineStatus LoopEngine::setInputGainTime(double seconds) noexcept
{
    return setGlobalGainTime(GlobalGain::input, seconds);
}

EngineStatus LoopEngine::setDryGainTime(double seconds) noexcept
{
    return setGlobalGainTime(GlobalGain::dry, seconds);
}

EngineStatus LoopEngine::setWetGainTime(double seconds) noexcept
{
    return setGlobalGainTime(GlobalGain::wet, seconds);
}

EngineResult<double> LoopEngine::getInputGainDb() const noexcept
{
    return getGlobalGainDb(GlobalGain::input);
}

EngineResult<double> LoopEngine::getDryGainDb() const noexcept
{
    return getGlobalGainDb(GlobalGain::dry);
}

EngineResult<double> LoopEngine::getWetGainDb() const noexcept
{
    return getGlobalGainDb(GlobalGain::wet);
}

} // namespace vesk
