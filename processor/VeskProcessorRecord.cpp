// VeskProcessor: record controls. The record toggle with threshold arms, the
// record chain, the first-pass trim, and the audio thread's arm firing and
// chain advance. The shared record-control state changes only under
// RecordControl's spin lock, never across an engine call.
#include "VeskProcessor.h"

#include <cmath>

namespace vesk
{

namespace
{
// A threshold whose clamped value is not above this, meaning the -120 dB floor or a NaN that
// survives std::clamp, counts as no threshold, so recording starts at once instead of arming.
constexpr double thresholdDisabledAboveDb = -119.999999;
} // namespace

bool VeskProcessor::isArmed(VoiceHandle voice) const
{
    // An unknown voice reads as not armed.
    const LoopEntry* entry = loops.find(voice);
    return entry != nullptr && entry->armed.load();
}

void VeskProcessor::setRecordThreshold(double db)
{
    std::lock_guard guard(globalsLock);
    // NaN falls back to the -120 dB floor, which disables the threshold; other values are pinned
    // to the range, so 6 dB becomes 0 and -200 dB becomes -120.
    globals.recordThresholdDb = std::isnan(db) ? -120.0 : std::clamp(db, -120.0, 0.0);
}

GlobalSettings VeskProcessor::getGlobals() const
{
    std::lock_guard guard(globalsLock);
    // Returns a copy made under the lock, so the caller gets one consistent snapshot of every
    // field.
    return globals;
}

bool VeskProcessor::recordChainEnabledNow() const
{
    bool remembered = false;
    {
        std::lock_guard guard(globalsLock);
        // An unset remembered value counts as off. The lock is released before the pipeline is
        // asked for the value in effect.
        remembered = globals.recordChainEnabled.value_or(false);
    }
    return pipeline.effectiveRecordChainEnabled(remembered);
}

double VeskProcessor::recordThresholdDbNow() const
{
    double remembered = -120.0;
    {
        std::lock_guard guard(globalsLock);
        remembered = globals.recordThresholdDb.value_or(-120.0);
    }
    return pipeline.effectiveRecordThresholdDb(remembered);
}

bool VeskProcessor::toggleLoopRecord(VoiceHandle voice)
{
    // Before the engine is ready nothing changes, and false is returned.
    if (!engineReady)
        return false;

    // A toggle on an armed voice only cancels the arm. A chain-start arm also ends the chain, and
    // true is returned without touching the engine.
    if (const auto kind = recordControl.removeArm(voice))
    {
        if (LoopEntry* entry = loops.find(voice))
            entry->armed = false;
        if (*kind == RecordArmKind::chainStart)
            recordControl.endChain();
        return true;
    }

    const bool chainEnabled = recordChainEnabledNow();
    const VoiceStatus status = engine.getVoiceStatus(voice);
    bool recording = false;
    // If the status query fails there is no position or wrap count to trim by, so the first-pass
    // record is dropped. A voice that is recording is stopped plainly, one that is not falls
    // through to start, and a failed isRecording query returns false.
    if (status.status != EngineStatus::ok)
    {
        recordControl.forgetFirstPass(voice);
        const auto isRecording = engine.isRecording(voice);
        if (!isRecording.ok())
            return false;
        if (isRecording.value)
            return stopLoopRecord(voice);
    }
    else
    {
        recording = status.recording != 0;
    }

    if (recording)
    {
        // In chain mode a stop never trims. It also ends the chain when this voice is the one
        // being recorded.
        if (chainEnabled)
        {
            if (recordControl.chain().voice == voice)
                recordControl.endChain();
            recordControl.forgetFirstPass(voice);
            return stopLoopRecord(voice);
        }
        const auto firstPassWraps = recordControl.firstPass(voice);
        // There is no trim without a first-pass record, for example after a start with a nonzero
        // record mode. There is also none when the rate is not positive (stopped, reversed or
        // NaN), since the position then says nothing about the recorded length.
        if (!firstPassWraps || !(status.rate > 0.0))
        {
            recordControl.forgetFirstPass(voice);
            return stopLoopRecord(voice);
        }
        // A first pass: the loop becomes as long as what was recorded up to
        // the moment the stop takes effect. Another thread's stop lands at
        // the start of the next block, so the block does the trim there.
        const std::uint32_t slot = voiceHandleSlot(voice);
        // The stop runs here when no audio thread has been seen yet, when this is the audio
        // thread, or inside a direct scope. A slot outside the request table also runs it here,
        // since it cannot be queued.
        const bool direct = audioThreadId.load(std::memory_order_acquire) == std::thread::id{} ||
                            audioThreadId.load(std::memory_order_acquire) == std::this_thread::get_id() ||
                            directScopes > 0;
        if (direct || slot >= firstPassStops.size())
        {
            stopAndTrimFirstPass(voice, *firstPassWraps);
            return true;
        }
        // The order matters: wraps is stored before voice is published with release, and voice
        // before the pending flag. applyFirstPassStops claims voice with acquire, so it always
        // reads the wraps that go with it.
        firstPassStops[slot].wraps.store(*firstPassWraps, std::memory_order_relaxed);
        firstPassStops[slot].voice.store(voice, std::memory_order_release);
        firstPassStopsPending.store(true, std::memory_order_release);
        applyWhileAudioStopped();
        return true;
    }

    // In chain mode startRecordChain checks the threshold itself and either starts recording or
    // arms a chain start.
    if (chainEnabled)
        return startRecordChain(voice);
    const double threshold = recordThresholdDbNow();
    if (!(std::clamp(threshold, -120.0, 0.0) > thresholdDisabledAboveDb))
        return startLoopRecordNow(voice);
    // The flag goes up before the arm exists: the audio thread may fire the
    // arm (clearing the flag and writing the first-pass record) the moment
    // it is added, and nothing here may undo that afterwards.
    if (LoopEntry* entry = loops.find(voice))
        entry->armed = true;
    // fireThresholdArms picks this arm up later and starts the recording through
    // startLoopRecordNow.
    recordControl.addArm(voice, RecordArmKind::single);
    return true;
}

void VeskProcessor::stopAndTrimFirstPass(VoiceHandle voice, std::uint64_t firstPassWraps)
{
    // Status, window and wrap count are read before the stop, so the position is where recording
    // ended. The trim needs a successful stop, all three reads, an unchanged wrap count (the pass
    // never wrapped) and a positive rate.
    const VoiceStatus status = engine.getVoiceStatus(voice);
    const auto window = engine.getLoopWindow(voice);
    const auto wraps = engine.getWrapCount(voice);
    if (stopLoopRecord(voice) && status.status == EngineStatus::ok && window.ok() && wraps.ok() &&
        firstPassWraps == wraps.value && status.rate > 0.0)
    {
        // A first continuous pass that never wrapped: the loop is as long
        // as what was recorded.
        const double sr = hostOrDefaultRate();
        const double start = window.value.startSeconds;
        const double oldEnd = window.value.endSeconds;
        // The end is kept at least one frame past start and no later than the old end. For
        // example, at 48000 Hz with start 0, old end 60 and position 2.5, the end is 2.5, so 57.5
        // s are cut.
        const double end = std::clamp(status.positionSeconds, start + 1.0 / sr, std::max(oldEnd, start + 1.0 / sr));
        // A change under half a frame is skipped. The applied settings follow only once the engine
        // has accepted the new window.
        if (oldEnd - end > 0.5 / sr && engine.queueLoopWindow(voice, start, end) == EngineStatus::ok)
        {
            {
                std::lock_guard guard(appliedLock);
                // The applied record for this voice gets the same start and length that the engine
                // was given. A voice without a record is left alone.
                if (auto found = loopSettingsByVoice.find(voice); found != loopSettingsByVoice.end())
                {
                    found->second.settings.loopStartSeconds = start;
                    found->second.settings.loopLengthSeconds = end - start;
                }
            }
            // The settings everyone reads (published, saved) follow.
            pipeline.setLoopWindow(voice, start, end - start);
        }
    }
    // The first-pass record is cleared on every path, trimmed or not.
    recordControl.forgetFirstPass(voice);
}

void VeskProcessor::applyFirstPassStops()
{
    // The flag is cleared before the scan. A request stored during the scan sets it again, so the
    // next call picks that request up.
    if (!firstPassStopsPending.exchange(false, std::memory_order_acq_rel))
        return;
    // Commands queued before the stop (a jump, a window move) go first.
    engine.applyQueuedCommands();
    for (FirstPassStop& request : firstPassStops)
    {
        // The exchange claims each slot, so a request is handled at most once, even if the flag is
        // raised again.
        const VoiceHandle voice = request.voice.exchange(invalidVoiceHandle, std::memory_order_acq_rel);
        if (voice != invalidVoiceHandle)
            stopAndTrimFirstPass(voice, request.wraps.load(std::memory_order_relaxed));
    }
}

bool VeskProcessor::startLoopRecordNow(VoiceHandle voice)
{
    if (LoopEntry* entry = loops.find(voice))
        entry->armed = false;
    const auto applied = appliedSettings(voice);
    // Only record mode 0 (also assumed when no settings are applied) tracks a first pass, by
    // remembering the wrap count at the start. toggleLoopRecord compares that count later to see
    // whether the loop ever wrapped.
    const int recordMode = applied ? applied->settings.recordMode : 0;
    const auto wraps = engine.getWrapCount(voice);
    if (recordMode == 0 && wraps.ok())
        recordControl.setFirstPass(voice, wraps.value);
    else
        recordControl.forgetFirstPass(voice);
    if (!beginPlayRecord(voice))
    {
        recordControl.forgetFirstPass(voice);
        return false;
    }
    return true;
}

bool VeskProcessor::beginPlayRecord(VoiceHandle voice)
{
    if (LoopEntry* entry = loops.find(voice))
        entry->armed = false;
    const auto applied = appliedSettings(voice);
    // Post-roll wins over the fade time when present. With no applied settings the fade is 0.1 s.
    const double fade = applied ? applied->postRollSeconds.value_or(applied->settings.fadeTimeSeconds) : 0.1;
    bool ok = engine.setRecordFadeTime(voice, fade) == EngineStatus::ok;

    const int recordMode = applied ? applied->settings.recordMode : 0;
    // Mode 1 records a fixed number of frames: the window length divided by the absolute rate,
    // times the sample rate. For example, 2 s at rate 0.5 and 48000 Hz gives 192000 frames. A
    // near-zero rate is ignored, and a non-positive length or a non-finite result gives 1 frame.
    if (recordMode == 1)
    {
        double length = applied ? applied->settings.loopLengthSeconds : 60.0;
        double rate = applied ? applied->settings.playbackRate : 1.0;
        const VoiceStatus status = engine.getVoiceStatus(voice);
        if (status.status == EngineStatus::ok)
        {
            length = status.windowLengthSeconds;
            rate = status.rate;
        }
        const double sr = hostOrDefaultRate();
        const double magnitude = std::abs(rate);
        double frames = magnitude > 0.000001 ? length / magnitude * sr : length * sr;
        if (!(length > 0.0) || !std::isfinite(frames))
            frames = 1.0;
        const auto count = static_cast<std::uint64_t>(std::max(1LL, std::llround(frames)));
        // Each call is written before the && so it always runs, even after an earlier failure. ok
        // only collects failures.
        ok = engine.setContinuousRecord(voice, false) == EngineStatus::ok && ok;
        ok = engine.setRecordLengthFrames(voice, count) == EngineStatus::ok && ok;
    }
    else
    {
        ok = engine.setContinuousRecord(voice, true) == EngineStatus::ok && ok;
    }
    // The transport starts even if part of the setup failed. The false return then reports that
    // failure.
    ok = engine.transport(voice, static_cast<int>(TransportAction::playAndRecord)) == EngineStatus::ok && ok;
    return ok;
}

bool VeskProcessor::stopLoopRecord(VoiceHandle voice)
{
    return engine.transport(voice, static_cast<int>(TransportAction::stopRecording)) == EngineStatus::ok;
}

bool VeskProcessor::startRecordChain(VoiceHandle voice)
{
    if (!engineReady || !recordChainEnabledNow() ||
        loops.find(voice) == nullptr)
        return false;
    // Any arm of this voice is removed, every pending chain-start arm is cancelled and the old
    // chain ends, so only one chain or chain-start arm exists afterwards.
    if (recordControl.removeArm(voice))
        loops.find(voice)->armed = false;
    cancelRecordArms(RecordArmKind::chainStart);
    recordControl.endChain();

    const double threshold = recordThresholdDbNow();
    if (!(std::clamp(threshold, -120.0, 0.0) > thresholdDisabledAboveDb))
    {
        // The chain is recorded before the engine starts, and it is ended again if the start
        // fails.
        recordControl.setChain({true, voice});
        if (!beginPlayRecord(voice))
        {
            recordControl.endChain();
            return false;
        }
        return true;
    }
    loops.find(voice)->armed = true; // before the arm, as in toggleLoopRecord
    recordControl.addArm(voice, RecordArmKind::chainStart);
    return true;
}

void VeskProcessor::cancelRecordArms(RecordArmKind kind)
{
    // cancelArms copies the removed arms out and returns their count. Loop flags and first-pass
    // records are then cleared outside RecordControl's lock.
    RecordControl::ArmList cancelled{};
    const std::size_t count = recordControl.cancelArms(kind, cancelled);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (LoopEntry* entry = loops.find(cancelled[i].voice))
            entry->armed = false;
        if (kind == RecordArmKind::single)
            recordControl.forgetFirstPass(cancelled[i].voice);
    }
}

void VeskProcessor::setRecordChainEnabled(bool on)
{
    {
        std::lock_guard guard(globalsLock);
        globals.recordChainEnabled = on;
    }
    // Turning chains off also drops pending chain starts. Loop-list pruning runs either way.
    if (!on)
    {
        cancelRecordArms(RecordArmKind::chainStart);
        recordControl.endChain();
    }
    afterLoopListChange();
}

void VeskProcessor::fireThresholdArms()
{
    RecordControl::ArmList arms{};
    // All arms are taken at once. An arm whose loop has gone is skipped, and a chain start that
    // fails ends the chain.
    const std::size_t count = recordControl.takeArms(arms);
    for (std::size_t i = 0; i < count; ++i)
    {
        const RecordArm& arm = arms[i];
        if (loops.find(arm.voice) == nullptr)
            continue;
        if (arm.kind == RecordArmKind::chainStart)
        {
            if (beginPlayRecord(arm.voice))
                recordControl.setChain({true, arm.voice});
            else
                recordControl.endChain();
        }
        else
        {
            startLoopRecordNow(arm.voice);
        }
    }
}

void VeskProcessor::advanceRecordChain()
{
    // The events are drained even with no active chain, so the engine's queue does not back up. A
    // batch that fills the scratch buffer may mean more events are waiting, so the drain repeats.
    const RecordChainState chain = recordControl.chain();
    bool chainWrapped = false;
    bool drainFailed = false;
    for (;;)
    {
        const auto drained = engine.drainEvents(eventScratch.data(), static_cast<std::uint32_t>(eventScratch.size()));
        if (!drained.ok())
        {
            drainFailed = true;
            break;
        }
        for (std::uint32_t i = 0; i < drained.value; ++i)
        {
            const EngineEvent& event = eventScratch[i];
            if (chain.active && event.kind == static_cast<std::uint8_t>(EngineEventKind::wrap) &&
                event.voiceSlot == voiceHandleSlot(chain.voice))
                chainWrapped = true;
        }
        if (drained.value < eventScratch.size())
            break;
    }
    if (!chain.active)
        return;
    // A failed drain may have lost a wrap, so the chain is ended rather than left waiting.
    if (drainFailed)
    {
        cancelRecordArms(RecordArmKind::chainStart);
        recordControl.endChain();
        return;
    }
    if (!chainWrapped)
        return;

    // On a wrap of the chain's voice, recording stops there and begins on the next loop. If there
    // is no next loop, or the stop or the start fails, the chain ends.
    const LoopEntry* next = loops.next(chain.voice);
    if (stopLoopRecord(chain.voice) && next != nullptr && beginPlayRecord(next->voice))
    {
        recordControl.setChain({true, next->voice});
        return;
    }
    cancelRecordArms(RecordArmKind::chainStart);
    recordControl.endChain();
}

void VeskProcessor::afterLoopListChange()
{
    // Pruning: arms and the chain never outlive their loops.
    const RecordChainState chain = recordControl.chain();
    // The chain also ends when the engine is not ready. Arms are then pruned to voices that still
    // have a loop.
    if (chain.active && (!engineReady || loops.find(chain.voice) == nullptr))
    {
        cancelRecordArms(RecordArmKind::chainStart);
        recordControl.endChain();
    }
    recordControl.pruneArms([this](VoiceHandle voice) { return loops.find(voice) != nullptr; });
}

} // namespace vesk
