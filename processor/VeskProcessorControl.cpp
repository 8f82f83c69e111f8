// VeskProcessor: the per-block control steps on the audio thread. Pending
// control changes, host parameter sync, the grid's LFO requests, and the LFO
// step that applies changed loop and global settings to the engine.
#include "VeskProcessor.h"

#include "DebugFlags.h"
#include "SettingsMath.h"

#include <cmath>
#include <random>

namespace vesk
{

// The span points into refScratch and is valid until the next call. Loops beyond the scratch
// capacity are left out.
std::span<const LoopRef> VeskProcessor::loopRefs() noexcept
{
    const std::size_t count = std::min(loops.size(), refScratch.size());
    for (std::size_t i = 0; i < count; ++i)
        refScratch[i] = {loops[i].voice, loops[i].loopNumber};
    return {refScratch.data(), count};
}

// Each step is written as `step() || changed` so that the call comes first and is never skipped by
// short-circuiting. All five steps run every block, in this order.
bool VeskProcessor::runControlSteps(int frames, double rate, double nowSeconds)
{
    applyFirstPassStops();
    bool changed = applyPendingControl(*loops.publishedVoiceList());
    changed = syncHostParameters() || changed;
    changed = applyGridLfoRequests(nowSeconds) || changed;
    changed = runLfoStep(frames, rate, nowSeconds) || changed;
    return changed;
}

// Host parameters ---------------------------------------------------------------

bool VeskProcessor::syncHostParameters()
{
    // With no active loop the baseline is invalidated, so the next loop to become active starts
    // from a fresh baseline.
    TargetControlState& target = pipeline.target();
    if (!target.activeLoop)
    {
        target.hostBaselineValid = false;
        return false;
    }
    const VoiceHandle active = *target.activeLoop;
    // The active loop is no longer listed: the baseline is left as it is and nothing is written.
    if (loops.find(active) == nullptr)
        return false;
    if (!target.hostBaselineValid)
    {
        // A loop switch never copies the previous loop's values across: the
        // values of this moment become the baseline.
        takeHostBaseline();
        return false;
    }
    // Only what the host moved comes from the host: the loop's target
    // record (which may hold edits queued by the editor, grid or runtime
    // and merged this block) keeps every other value.
    auto found = target.loopSettings.find(active);
    // The target record is preferred. If there is none, the loop's current settings are used, but
    // the result is written back below only when a record existed.
    std::optional<LoopSettings> current;
    if (found != target.loopSettings.end())
        current = found->second;
    else
        current = currentSettings(active);
    if (!current)
        return false;

    const auto refs = loopRefs();
    bool startWritten = false;
    bool lengthWritten = false;
    bool written = false;
    for (int i = 0; i < hostParameterCount; ++i)
    {
        const float value = getHostParameterValue(i);
        float& lastSeen = lastSeenHostValues[static_cast<std::size_t>(i)];
        // Changes of 0.0001 or less count as no move. lastSeen is updated only on a real move, so
        // slow drift accumulates until it crosses the threshold.
        if (std::abs(value - lastSeen) <= 0.0001f)
            continue;
        lastSeen = value;
        // Every host index below hostParameterCount is expected to map to a loop parameter,
        // because the optional is dereferenced unchecked.
        const int paramIndex = *hostIndexToParamIndex(i);
        // Only the bass-frequency parameter arrives as a MIDI note and is converted to Hz. Every
        // other value is passed on unchanged.
        const double x = i == hostIndexBassFreq ? midiNoteToHz(value) : static_cast<double>(value);
        if (setLoopParam(*current, paramIndex, x, refs, active))
        {
            written = true;
            startWritten = startWritten || paramIndex == ParamIndex::loopStart;
            lengthWritten = lengthWritten || paramIndex == ParamIndex::loopLength;
        }
    }
    if (!written)
        return false;

    // A window move queued with the edits still happens now, with the host's.
    startWritten = startWritten || current->startChanged;
    lengthWritten = lengthWritten || current->lengthChanged;
    // Mode 3 moves start and length, 1 the start only, 2 the length only, and 0 neither.
    const int windowMode = startWritten && lengthWritten ? 3 : (startWritten ? 1 : (lengthWritten ? 2 : 0));
    EngineStatus windowStatus = EngineStatus::ok;
    applyLoopSettings(active, *current, windowMode, true, nullptr, &windowStatus);
    // The window read back becomes the settings' window, for example an engine window of 2.0 to
    // 6.5 s gives start 2.0 and length 4.5.
    if (windowMode != 0 && windowStatus != EngineStatus::ok)
    {
        // The engine refused the window: the settings keep the one it plays.
        if (const auto window = engine.getLoopWindow(active); window.ok())
        {
            current->loopStartSeconds = window.value.startSeconds;
            current->loopLengthSeconds = window.value.endSeconds - window.value.startSeconds;
        }
    }
    // The flags are cleared so that runLfoStep does not apply the same changes again in this
    // block.
    if (found != target.loopSettings.end())
    {
        found->second = *current;
        found->second.lengthChanged = false;
        found->second.startChanged = false;
        found->second.changed = false;
    }
    return true;
}

// Grid LFO requests ------------------------------------------------------------

bool VeskProcessor::applyGridLfoRequests(double nowSeconds)
{
    // The queue is drained into the reusable scratch vector, so no requests are left waiting for a
    // later block.
    gridLfoQueue.takeAll(gridLfoScratch);
    if (gridLfoScratch.empty())
        return false;
    bool changed = false;
    auto& targets = pipeline.target().loopSettings;
    for (const GridLfoUpdate& request : gridLfoScratch)
    {
        auto found = targets.find(request.voice);
        // A voice without a target record is seeded from its current settings. It is skipped if it
        // has none, for example after it was deleted.
        if (found == targets.end())
        {
            if (const auto current = currentSettings(request.voice))
                pipeline.setInitialLoopSettings(request.voice, *current);
            found = targets.find(request.voice);
            if (found == targets.end())
                continue;
        }
        LoopSettings& s = found->second;
        if (request.pan)
        {
            s.pan = *request.pan;
            s.changed = true;
        }
        if (request.volumeDb)
        {
            s.volumeDb = *request.volumeDb;
            s.changed = true;
        }
        if (request.rate)
        {
            s.playbackRate = *request.rate;
            s.changed = true;
        }
        // Each optional LFO change is paired with the settings slot it writes: pan, volume or
        // rate.
        const std::array<std::pair<const GridLfoUpdate::LfoChange*, int>, 3> changes{
            {{&request.panLfo, ParamIndex::pan}, {&request.volumeLfo, ParamIndex::volume}, {&request.rateLfo, ParamIndex::rate}}};
        for (const auto& [change, index] : changes)
        {
            if (!change->present)
                continue;
            LfoSettings& slot = s.lfos[static_cast<std::size_t>(index)];
            if (change->enable)
            {
                // A slot never set up before holds the default 2 s period, a
                // placeholder rather than a choice: grid sweeps start at 10 s.
                if (!slot.initialized || !(slot.period > 0.0))
                    slot.period = 10.0;
                slot.enabled = true;
                slot.initialized = true;
                slot.min = change->min;
                slot.max = change->max;
                // The parameter's present value is handed to alignLfoPhase. The getLoopParam
                // result is dereferenced unchecked.
                alignLfoPhase(slot, nowSeconds, *getLoopParam(s, index));
            }
            else
            {
                slot.enabled = false;
            }
            changed = true;
        }
        // Plain pan, volume or rate edits also count as a change.
        changed = changed || s.changed;
    }
    return changed;
}

// LFO step -----------------------------------------------------------------------

bool VeskProcessor::runLfoStep(int frames, double rate, double nowSeconds)
{
    juce::ignoreUnused(frames);
    TargetControlState& target = pipeline.target();
    GlobalSettings& g = target.globalSettings;
    bool anyGlobalSlot = false;
    for (int i = ParamIndex::firstEvaluatedGlobal; i <= ParamIndex::lastEvaluatedGlobal; ++i)
        anyGlobalSlot = anyGlobalSlot || g.lfos[static_cast<std::size_t>(i)].enabled;
    // With no loop records, no enabled global LFO and no global edit there is nothing to apply.
    if (target.loopSettings.empty() && !anyGlobalSlot && !target.globalChanged)
        return false;

    const double profileFrames = controlProfileFrames(controlProfile);
    // Both thresholds scale with the control profile's frame count. For example, 512 frames at
    // 48000 Hz give a minimum window change of about 10.7 ms and a minimum interval of 512/16384 =
    // 31.25 ms between window moves.
    const double minimumWindowChange = profileFrames / std::max(rate, 1.0);
    const double minimumInterval = profileFrames / 16384.0;
    bool changed = false;
    const auto refs = loopRefs();

    // Loops are visited in list order. Loops without a target record are skipped.
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const VoiceHandle voice = loops[i].voice;
        auto found = target.loopSettings.find(voice);
        if (found == target.loopSettings.end())
            continue;
        LoopSettings& s = found->second;
        bool anyRan = false;
        for (int index = 0; index < loopParamCount; ++index)
        {
            const LfoSettings& slot = s.lfos[static_cast<std::size_t>(index)];
            if (!slot.enabled || !isLfoEvaluated(index))
                continue;
            setLoopParam(s, index, evaluateLfo(slot, nowSeconds), refs, voice);
            anyRan = true;
        }
        // A loop with no LFO running and no pending flag is not applied this block.
        if (!anyRan && !s.lengthChanged && !s.startChanged && !s.changed)
            continue;

        int windowMode = s.startChanged && s.lengthChanged ? 3 : (s.startChanged ? 1 : (s.lengthChanged ? 2 : 0));
        if (windowMode != 0)
        {
            // The window move is dropped to mode 0 if it comes too soon after the last applied
            // window, or if both start and length moved less than the minimum. The other settings
            // are still applied.
            if (const WindowApplyRecord* last = target.windowApplies.find(voice))
            {
                if (nowSeconds - last->timeSeconds < minimumInterval)
                    windowMode = 0;
                else if (std::abs(s.loopStartSeconds - last->window.startSeconds) < minimumWindowChange &&
                         std::abs(s.loopLengthSeconds - last->window.lengthSeconds) < minimumWindowChange)
                    windowMode = 0;
            }
        }
        // On failure the flags stay set, so the same changes are tried again next block.
        if (!applyLoopSettings(voice, s, windowMode, true))
            continue;
        if (windowMode != 0)
        {
            // Only windows actually sent are remembered, so the throttle compares against what the
            // engine was last given.
            target.windowApplies.remember(voice, nowSeconds, AppliedWindow{s.loopStartSeconds, s.loopLengthSeconds});
        }
        // The flags are cleared after a successful apply, including when the throttle held the
        // window move back.
        s.lengthChanged = false;
        s.startChanged = false;
        s.changed = false;
        changed = true;
    }

    for (int index = ParamIndex::firstEvaluatedGlobal; index <= ParamIndex::lastEvaluatedGlobal; ++index)
    {
        const LfoSettings& slot = g.lfos[static_cast<std::size_t>(index)];
        if (slot.enabled)
            setGlobalParam(g, index, evaluateLfo(slot, nowSeconds));
    }
    // Globals reach the engine only when a global LFO slot is enabled or a global edit is pending.
    if (!anyGlobalSlot && !target.globalChanged)
        return changed;
    applyGlobalSettingsToEngine(g);
    target.globalChanged = false;
    return true;
}

// Only fields that are set are pushed to the engine. The merge into the shared globals happens
// under globalsLock and is followed by clamping.
void VeskProcessor::applyGlobalSettingsToEngine(const GlobalSettings& g)
{
    if (g.inputDb)
        engine.setInputGainDb(*g.inputDb);
    if (g.dryDb)
        engine.setDryGainDb(*g.dryDb);
    if (g.wetDb)
        engine.setWetGainDb(*g.wetDb);
    if (g.reverbPredelayMs)
        engine.setReverbPredelayMs(*g.reverbPredelayMs);
    if (g.reverbInputAmountPercent)
        engine.setReverbInputAmount(*g.reverbInputAmountPercent);
    if (g.reverbInputLowpassHz)
        engine.setReverbInputLowpassHz(*g.reverbInputLowpassHz);
    if (g.reverbInputHighpassHz)
        engine.setReverbInputHighpassHz(*g.reverbInputHighpassHz);
    if (g.reverbDampingHz)
        engine.setReverbDampingHz(*g.reverbDampingHz);
    if (g.reverbModFrequencyHz)
        engine.setReverbModFrequencyHz(*g.reverbModFrequencyHz);
    if (g.reverbModDepthMs)
        engine.setReverbModDepthMs(*g.reverbModDepthMs);
    if (g.recordChainEnabled)
        setRecordChainEnabled(*g.recordChainEnabled);
    if (g.recordThresholdDb)
        setRecordThreshold(*g.recordThresholdDb);
    std::lock_guard guard(globalsLock);
    globals.mergeFrom(g);
    globals.clampRemembered();
}

// Editor LFO toggle --------------------------------------------------------------

void VeskProcessor::toggleLoopLfo(VoiceHandle voice, int paramIndex, bool on, double value, double lo, double hi,
                                  double step)
{
    // Out-of-range parameter indexes are ignored.
    if (paramIndex < 0 || paramIndex >= loopParamCount)
        return;
    // The published settings are preferred over the loop's current ones as the source of the slot
    // to toggle.
    auto settings = pipeline.publishedLoopSettings(voice);
    if (!settings)
        settings = currentSettings(voice);
    if (!settings)
        return;
    // Each thread gets one generator, seeded once. The lambda draws uniformly from [0, 1).
    static thread_local std::mt19937 random{std::random_device{}()};
    const LfoRandom uniform = [] { return std::uniform_real_distribution<double>(0.0, 1.0)(random); };
    // A copy of the slot is toggled. Only this copy is sent, as a patch for the pipeline.
    LfoSettings slot = settings->lfos[static_cast<std::size_t>(paramIndex)];
    toggleLfo(slot, on, paramIndex, value, lo, hi, step, now(), uniform);
    // Only the slot travels: edits other surfaces queued since the last
    // publication keep their fields.
    LoopSettingsPatch patch;
    patch.setLfo(paramIndex, slot);
    pipeline.queueLoopPatch(voice, patch);
}

} // namespace vesk
