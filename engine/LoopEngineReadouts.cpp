// LoopEngine's read-outs (status, heads, window), the batch settings patch,
// loading decoded audio, restoring and exporting loop dumps, and clearing a
// loop. The thread rules are in LoopEngine.h next to the declarations.
#include "LoopEngine.h"

#include "EngineMath.h"
#include "LoopSnapshotWriter.h"
#include "SoundingRanges.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstring>

namespace vesk
{

namespace
{
// Tape-stop modes 1..3 ("Start", "Stop", "Start+Stop"); anything else is 0.
constexpr int firstTapeStopMode = 1;
// Modes outside 1..3 are not rejected: applyVoiceSettings passes 0 to setTapeStopMode instead, so
// a patch holding 7 or -1 turns tape stop off.
constexpr int lastTapeStopMode = 3;
// The patch's start mode byte: 1 means "Mellotron", anything else "One-shot".
constexpr std::uint8_t mellotronByte = 1;

// Copies `frames` samples into `buffer` and zeroes the rest of `capacity`.
// The source may be the buffer itself (a dump restored in place).
void copyAndZero(double* buffer, const double* source, std::uint32_t frames,
                 std::uint32_t capacity) noexcept
{
    // memmove tolerates overlapping memory, and the copy is skipped entirely when a dump already
    // lives in the voice buffer. Callers check that frames does not exceed capacity before
    // calling.
    if (source != buffer)
        std::memmove(buffer, source, std::size_t(frames) * sizeof(double));
    // Clears everything past the new audio so older material cannot play after it. For example,
    // frames 100 with capacity 480 zeroes samples 100..479.
    std::fill(buffer + frames, buffer + capacity, 0.0);
}

// Only the status and the two rate fields are set; every other field keeps its default. A caller
// that ignores the status still reads a neutral rate of 1.0.
VoiceStatus failedStatus(EngineStatus status) noexcept
{
    VoiceStatus s;
    s.status = status;
    s.rateRatio = 1.0;
    s.rate = 1.0;
    return s;
}
} // namespace

// Thread rules ------------------------------------------------------------

void LoopEngine::applyEarlierCommands() noexcept
{
    // Every queued command carries the clock of its push, so a one-frame
    // drain applies all of them, in order, at offset 0.
    drainCommands(1);
}

// Returns at once on any thread other than the one stored in audioThread, so only the audio thread
// drains commands and publishes state here.
void LoopEngine::applyQueuedCommands() noexcept
{
    if (audioThread.load(std::memory_order_acquire) != std::this_thread::get_id())
        return;
    // Queued commands are drained first, so the states published below already include them.
    applyEarlierCommands();
    const std::uint64_t now = sampleClock.load(std::memory_order_relaxed);
    for (std::uint32_t slot = 0; slot < maxVoices; ++slot)
    {
        // activeBits holds one bit per slot, 64 slots to a word. Slot 70, for example, is bit 6 of
        // word 1.
        if (((activeBits[slot / 64] >> (slot % 64)) & 1u) == 0)
            continue;
        publish(slot, now);
        // Publishing the read-outs also carries out a clear that clearLoop deferred.
        publishReadouts(slot);
    }
}

void LoopEngine::publishReadouts(std::uint32_t slot) noexcept
{
    Voice& voice = voices[slot];
    // clearLoop sets this request when it cannot touch the voice directly. The clear then runs
    // here, before the read-outs are published, so they already show the empty loop.
    if (voice.takeClearRequest())
        applyClear(slot);
    voice.publishReadouts();
}

// Read-outs ---------------------------------------------------------------

VoiceStatus LoopEngine::getVoiceStatus(VoiceHandle handle) const noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return failedStatus(status);
    const std::uint32_t slot = voiceHandleSlot(handle);
    const Voice& voice = voices[slot];
    const BufferEntry entry = buffers.entry(slot);

    VoiceStatus s;
    s.playing = voice.isPlaybackEnabled() ? 1 : 0;
    s.recording = voice.isRecordEnabled() ? 1 : 0;
    // The position comes from the registry that publish writes to, so it trails the audio thread
    // by up to one publish.
    const double position = registry.position(slot).read().seconds;
    s.positionSeconds = position;
    // Frames are converted to seconds by dividing by the engine rate. For example, 96000 frames at
    // 48000 Hz is 2.0 s.
    const double windowStart = entry.windowStart / sampleRate;
    const double windowEnd = entry.windowEnd / sampleRate;
    s.windowLengthSeconds = windowEnd - windowStart;
    s.allocatedSeconds = entry.capacity / sampleRate;
    if (s.windowLengthSeconds > 0.0)
    {
        // Phase is the position's fraction of the window. With a window of 2..6 s and a position
        // of 3 s, it is (3-2)/4 = 0.25. Phase stays at its default when the window is empty.
        s.phase = positiveModulo((position - windowStart) / s.windowLengthSeconds, 1.0);
    }

    const std::uint32_t regionStart = voice.getRegionStart();
    const std::uint32_t regionEnd = voice.getRegionEnd();
    // The recorded region is used only when one exists and is non-empty; otherwise the span falls
    // back to the loop window.
    const bool region = voice.hasRecordedRegion() && regionStart < regionEnd;
    s.spanStartSeconds = region ? regionStart / sampleRate : windowStart;
    s.spanEndSeconds = region ? regionEnd / sampleRate : windowEnd;
    const double span = s.spanEndSeconds - s.spanStartSeconds;
    if (span > 0.0)
        s.spanPosition = (position - s.spanStartSeconds) / span;

    s.rateRatio = voice.getRateRatio();
    s.recordFadeSeconds = voice.getRecordFadeSeconds();
    {
        // With direct access the live head rate is read. Without it, the rate comes from the last
        // board the audio thread published.
        const DirectAccess direct(*this);
        if (direct.granted())
            s.rate = voice.getHeads().activeHead().rate;
        else if (!voice.getReadoutBoard().readRate(s.rate))
            s.rate = s.rateRatio; // no board yet
    }
    const VoiceMix& mix = voice.getVoiceMix();
    s.panCurrent = mix.panCurrent();
    s.panTarget = mix.panTarget();
    s.volumeCurrentDb = mix.volumeCurrentDb();
    s.volumeTargetDb = mix.volumeTargetDb();
    return s;
}

EngineStatus LoopEngine::getHeads(VoiceHandle handle, std::vector<HeadInfo>& out) const
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
    {
        // On failure, out is emptied so a caller never sees heads from an earlier call.
        out.clear();
        return status;
    }
    const Voice& voice = voices[voiceHandleSlot(handle)];
    const DirectAccess direct(*this);
    if (!direct.granted())
    {
        double rate = 0.0;
        // Without direct access, the heads come from the published board, and the status is ok
        // even when the list is empty.
        voice.getReadoutBoard().read(out, rate); // empty before a first board
        return EngineStatus::ok;
    }
    // The vector is first grown to the board's maximum so collectHeadInfo can write into it, then
    // shrunk to the count it reports.
    out.resize(VoiceReadoutBoard::maxEntries);
    out.resize(voice.collectHeadInfo(out.data(), VoiceReadoutBoard::maxEntries));
    return EngineStatus::ok;
}

EngineResult<LoopWindowSeconds> LoopEngine::getLoopWindow(VoiceHandle handle) const noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return {status, {}};
    const BufferEntry entry = buffers.entry(voiceHandleSlot(handle));
    return {EngineStatus::ok, {entry.windowStart / sampleRate, entry.windowEnd / sampleRate}};
}

EngineResult<LoopWindowSeconds> LoopEngine::getLoopWindowFraction(VoiceHandle handle) const noexcept
{
    const LoopWindowSeconds whole{0.0, 1.0};
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return {status, whole};
    const std::uint32_t slot = voiceHandleSlot(handle);
    const Voice& voice = voices[slot];
    const BufferEntry entry = buffers.entry(slot);
    double spanStart = entry.windowStart;
    double spanEnd = entry.windowEnd;
    const std::uint32_t regionStart = voice.getRegionStart();
    const std::uint32_t regionEnd = voice.getRegionEnd();
    if (voice.hasRecordedRegion() && regionStart < regionEnd)
    {
        spanStart = regionStart;
        spanEnd = regionEnd;
    }
    const double span = spanEnd - spanStart;
    // A zero or negative span would make the division meaningless, so invalidState is returned
    // together with the whole range 0..1.
    if (!(span > 0.0))
        return {EngineStatus::invalidState, whole};
    return {EngineStatus::ok,
            {(entry.windowStart - spanStart) / span, (entry.windowEnd - spanStart) / span}};
}

EngineResult<double> LoopEngine::getLoopLength(VoiceHandle handle) const noexcept
{
    // Reuses the window's status, so handle errors match those of getLoopWindow.
    const EngineResult<LoopWindowSeconds> window = getLoopWindow(handle);
    if (!window.ok())
        return {window.status, 0.0};
    return {EngineStatus::ok, window.value.endSeconds - window.value.startSeconds};
}

// Batch settings ------------------------------------------------------------

EngineStatus LoopEngine::applyVoiceSettings(VoiceHandle handle,
                                            const VoiceSettingsPatch& patch) noexcept
{
    EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    // Only one side may be present; the current gain fills in the other.
    if (patch.inputGainLeftPresent || patch.inputGainRightPresent)
    {
        // A missing side keeps the gain the voice has now.
        const StereoPair current = matrix.mainGain(voiceHandleSlot(handle));
        // Settings are applied in a fixed order and the first failure returns. Settings applied
        // before that failure stay in effect; nothing is rolled back.
        status =
            setInputGains(handle, patch.inputGainLeftPresent ? patch.inputGainLeft : current.left,
                          patch.inputGainRightPresent ? patch.inputGainRight : current.right);
        if (status != EngineStatus::ok)
            return status;
    }
    if (patch.writeGainPresent)
    {
        status = setInputWriteGain(handle, patch.writeGain);
        if (status != EngineStatus::ok)
            return status;
    }
    if (patch.keepGainPresent)
    {
        status = setBufferKeepGain(handle, patch.keepGain);
        if (status != EngineStatus::ok)
            return status;
    }
    if (patch.panPresent)
    {
        status = setPan(handle, patch.pan, patch.panSlewSeconds);
        if (status != EngineStatus::ok)
            return status;
    }
    if (patch.volumePresent)
    {
        status = setVolumeDb(handle, patch.volumeDb, patch.volumeSlewSeconds);
        if (status != EngineStatus::ok)
            return status;
    }
    if (patch.noteEnvelopePresent)
    {
        // Any start-mode byte other than 1 selects one-shot, so unknown values never fail the
        // patch.
        status = setNoteEnvelope(handle, patch.noteAttack, patch.noteDecay, patch.noteSustain,
                                 patch.noteRelease, patch.mellotron == mellotronByte,
                                 patch.noteStartPercent);
        if (status != EngineStatus::ok)
            return status;
    }
    if (patch.tapeStopModePresent)
    {
        const int mode = patch.tapeStopMode;
        status = setTapeStopMode(handle,
                                 mode >= firstTapeStopMode && mode <= lastTapeStopMode ? mode : 0);
        if (status != EngineStatus::ok)
            return status;
    }
    return EngineStatus::ok;
}

// Audio load and loop dumps ---------------------------------------------------

EngineStatus LoopEngine::loadIntoVoice(std::uint32_t slot, const AudioSource& source) noexcept
{
    // The buffers are overwritten before resetForLoadedAudio runs, so they already hold the new
    // audio even if the reset then fails.
    Voice& voice = voices[slot];
    copyAndZero(voice.getBufferLeft(), source.left, source.frames, voice.getCapacity());
    copyAndZero(voice.getBufferRight(), source.right, source.frames, voice.getCapacity());
    const EngineStatus status = voice.resetForLoadedAudio(source.frames);
    if (status != EngineStatus::ok)
        return status;
    // The ratio is the source rate over the engine rate. For example, 48000 Hz audio in a 44100 Hz
    // engine gives about 1.088. A zero, negative or NaN source rate gives 1.0.
    voice.setRateRatio(source.sourceSampleRate > 0.0 ? source.sourceSampleRate / sampleRate : 1.0);
    // The loop window covers all loaded frames. restoreDump later narrows it to the dump's loop.
    buffers.setWindow(slot, 0, source.frames);
    publishWrittenRanges(slot);
    return EngineStatus::ok;
}

EngineStatus LoopEngine::loadAudio(VoiceHandle handle, const AudioSource& source) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    const std::uint32_t slot = voiceHandleSlot(handle);
    Voice& voice = voices[slot];
    if (!voice.isInitialised())
        return EngineStatus::invalidState;
    if (source.left == nullptr || source.right == nullptr)
        return EngineStatus::nullPointer;
    // An infinite source rate would make the rate ratio infinite, so it is rejected here. A zero
    // or NaN rate passes and falls back to a ratio of 1.0.
    if (source.frames == 0 || source.frames > voice.getCapacity() ||
        std::isinf(source.sourceSampleRate))
        return EngineStatus::invalidArgument;

    // Commands queued before this call are applied first, so they act on the old loop rather than
    // on the new audio.
    applyEarlierCommands();
    const EngineStatus loaded = loadIntoVoice(slot, source);
    if (loaded != EngineStatus::ok)
        return loaded;
    // The new state is published right away, so read-outs show the loaded audio before the next
    // block.
    publish(slot, sampleClock.load(std::memory_order_relaxed));
    voice.publishReadouts();
    return EngineStatus::ok;
}

EngineStatus LoopEngine::restoreDump(VoiceHandle handle, const LoopDump& dump) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    const std::uint32_t slot = voiceHandleSlot(handle);
    Voice& voice = voices[slot];
    if (!voice.isInitialised())
        return EngineStatus::invalidState;

    // 1. Consistent positions and rates.
    if (dump.left == nullptr || dump.right == nullptr)
        return EngineStatus::nullPointer;
    // A dump without a source rate is taken to have been recorded at its own sample rate.
    const std::uint32_t sourceRate =
        dump.sourceSampleRateHz != 0 ? dump.sourceSampleRateHz : dump.sampleRateHz;
    std::uint32_t loopStart = dump.loopStartFrame;
    std::uint32_t loopEnd = dump.loopEndFrame;
    std::uint32_t recordedStart = dump.recordedStartFrame;
    std::uint32_t recordedEnd = dump.recordedEndFrame;
    // The recorded range must be non-empty and must contain the loop window. For example, a
    // recorded range of 100..900 with a loop of 200..800 passes, while a loop of 50..800 does not.
    if (dump.frames == 0 || dump.sampleRateHz == 0 || sourceRate == 0 ||
        !(recordedStart < recordedEnd) || !(loopStart < loopEnd) || recordedStart > loopStart ||
        loopEnd > recordedEnd)
        return EngineStatus::invalidArgument;

    // 2. A dump shorter than its positions holds exactly its recorded range.
    const bool rebased = dump.frames < loopEnd || dump.frames < recordedEnd;
    if (rebased)
    {
        // A rebased dump must hold exactly its recorded range. For example, recorded 1000..5000
        // with 4000 frames moves a loop of 2000..3000 to 1000..2000 and the recorded range to
        // 0..4000.
        if (recordedEnd - recordedStart != dump.frames)
            return EngineStatus::invalidArgument;
        loopStart -= recordedStart;
        loopEnd -= recordedStart;
        recordedEnd -= recordedStart;
        recordedStart = 0;
    }
    // Capacity is checked after rebasing, against the frame count that will actually be copied.
    if (dump.frames > voice.getCapacity())
        return EngineStatus::invalidArgument;

    // 3. The audio, at the rate it was recorded with.
    applyEarlierCommands();
    const AudioSource source{dump.left, dump.right, dump.frames, static_cast<double>(sourceRate)};
    // The audio is loaded at the source rate so the rate ratio matches the recording.
    // loadIntoVoice sets the window to the whole dump, which the steps below then replace.
    EngineStatus result = loadIntoVoice(slot, source);

    // 4. Window, recorded range, and the head at the loop start, so that
    //    playback starts where the published position says.
    if (result == EngineStatus::ok)
        result = voice.setLoopWindow(loopStart, loopEnd);
    if (result == EngineStatus::ok)
        result = voice.setRecordedRange(recordedStart, recordedEnd);
    if (result == EngineStatus::ok && dump.touchedKnown)
    {
        // The caller knows where the dump holds sound (it stored only that).
        const std::uint32_t shift = rebased ? dump.recordedStartFrame : 0u;
        // Touched positions share the dump's original frame numbering, so they are shifted like
        // the others. Values below the shift clamp to 0, and values past the end clamp to frames.
        // For example, a shift of 1000 turns touched 1500..6000 with 4000 frames into 500..4000.
        const std::uint32_t from = dump.touchedStartFrame > shift ? dump.touchedStartFrame - shift : 0u;
        const std::uint32_t to = dump.touchedEndFrame > shift ? dump.touchedEndFrame - shift : 0u;
        result = voice.setTouchedRange(std::min(from, dump.frames), std::min(to, dump.frames));
    }
    if (result == EngineStatus::ok)
        result = voice.jumpToFrames(loopStart);
    // When any step fails after the load, the buffers already hold the dump, but the engine window
    // and the published state are not updated.
    if (result != EngineStatus::ok)
        return result;
    // The engine-side window is set only after every voice step has succeeded, so it never
    // disagrees with a voice that rejected the dump.
    buffers.setWindow(slot, loopStart, loopEnd);
    publishWrittenRanges(slot);
    publish(slot, sampleClock.load(std::memory_order_relaxed));
    voice.publishReadouts();
    return EngineStatus::ok;
}

EngineStatus LoopEngine::exportSnapshot(VoiceHandle handle, const std::string& audioPath,
                                        const std::string& metadataPath,
                                        SnapshotExtent extent) const
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    if (audioPath.empty() || metadataPath.empty())
        return EngineStatus::invalidArgument;
    const std::uint32_t slot = voiceHandleSlot(handle);
    const BufferEntry entry = buffers.entry(slot);
    // Both ranges must fit within the buffer, and the window must be non-empty, before any frame
    // is written out.
    if (!(entry.recordedStart <= entry.recordedEnd && entry.recordedEnd <= entry.capacity &&
          entry.windowStart < entry.windowEnd && entry.windowEnd <= entry.capacity))
        return EngineStatus::invalidState;

    LoopSnapshot snapshot;
    snapshot.left = entry.left;
    snapshot.right = entry.right;
    // The snapshot spans the whole buffer; when frames are trimmed, the ranges pick out what is
    // written.
    snapshot.frames = entry.capacity;
    std::vector<FrameRange> ranges;
    if (extent == SnapshotExtent::soundingFrames && entry.left != nullptr && entry.right != nullptr)
    {
        // The frames that sound; a silent loop keeps one frame of its
        // window, as an audio file needs one.
        try
        {
            ranges = findSoundingRanges(entry.left, entry.right, entry.capacity,
                                        entry.touchedStart, entry.touchedEnd);
            if (ranges.empty())
                ranges.push_back({entry.windowStart, 1});
        }
        catch (const std::bad_alloc&)
        {
            // A failed allocation while searching for ranges is reported as invalidState and
            // nothing is written.
            return EngineStatus::invalidState;
        }
        snapshot.trimmed = true;
        snapshot.ranges = ranges;
    }
    snapshot.loopStartFrame = entry.windowStart;
    snapshot.loopEndFrame = entry.windowEnd;
    snapshot.recordedStartFrame = entry.recordedStart;
    snapshot.recordedEndFrame = entry.recordedEnd;
    snapshot.sampleRate = sampleRate;
    // The rate ratio is written with the snapshot so a restore can recover the recording rate.
    snapshot.rateRatio = voices[slot].getRateRatio();
    return writeLoopSnapshot(snapshot, audioPath, metadataPath);
}

// Clearing ----------------------------------------------------------------------

void LoopEngine::applyClear(std::uint32_t slot) noexcept
{
    Voice& voice = voices[slot];
    // The recorded state is cleared first, so the ranges published next are those of the empty
    // voice.
    voice.clearRecordedState();
    publishWrittenRanges(slot);
}

void LoopEngine::publishWrittenRanges(std::uint32_t slot) noexcept
{
    const Voice& voice = voices[slot];
    // The voice's dirty bounds become the engine's recorded range.
    buffers.setRecorded(slot, voice.getDirtyStart(), voice.getDirtyEnd());
    buffers.setTouched(slot, voice.getTouchedStart(), voice.getTouchedEnd());
}

EngineStatus LoopEngine::clearLoop(VoiceHandle handle) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    const std::uint32_t slot = voiceHandleSlot(handle);
    Voice& voice = voices[slot];
    if (!voice.isInitialised())
        return EngineStatus::invalidState;
    // The buffers are zeroed at once on the calling thread, before the access check, whichever
    // path follows.
    std::fill(voice.getBufferLeft(), voice.getBufferLeft() + voice.getCapacity(), 0.0);
    std::fill(voice.getBufferRight(), voice.getBufferRight() + voice.getCapacity(), 0.0);
    const DirectAccess direct(*this);
    if (!direct.granted())
    {
        // The audio thread owns the voice's state while it plays: it carries
        // the clear out after the voice's next block.
        voice.requestClear();
        return EngineStatus::ok;
    }
    // With direct access, the clear and the read-outs happen now rather than after the next audio
    // block.
    applyClear(slot);
    voice.publishReadouts();
    return EngineStatus::ok;
}

} // namespace vesk
