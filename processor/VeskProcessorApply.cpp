// VeskProcessor: handing a LoopSettings record to the engine, step by step
// with each step's status, and the applied record everyone reads back
// (ramp times and post-roll beside it); input routes between loops.
#include "VeskProcessor.h"

#include "DebugFlags.h"
#include "ProcessorLog.h"
#include "SettingsChoices.h"
#include "SettingsMath.h"

#include <cmath>
#include <limits>

namespace vesk
{

namespace
{

/// The route percentages as the engine gets them.
std::array<double, maxLoopCount> clampedRoutes(const LoopSettings& settings)
{
    // Copies the per-loop percentages: NaN becomes 0 and every other value is clamped to 0..100,
    // so 150 becomes 100 and -5 becomes 0. Two records whose arrays compare equal here would send
    // the engine identical routes.
    auto routes = settings.loopInputPercentByLoopNumber;
    for (double& percent : routes)
        percent = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
    return routes;
}

/// The gain of the route from loop number `sourceNumber` that `settings` ask for.
double routeGain(const LoopSettings& settings, int sourceNumber)
{
    // Loop numbers are 1-based. Number 1 reads index 0, and any number outside 1..maxLoopCount
    // gives gain 0, so that source gets a silent route.
    if (sourceNumber < 1 || sourceNumber > maxLoopCount)
        return 0.0;
    const double percent = settings.loopInputPercentByLoopNumber[static_cast<std::size_t>(sourceNumber - 1)];
    // The percentage is converted to a linear gain: 40 gives 0.4, 250 is clamped to 100 and gives
    // 1.0, and NaN gives 0.
    return (std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0)) / 100.0;
}

} // namespace

// Applied settings -----------------------------------------------------------

std::optional<AppliedLoopSettings> VeskProcessor::appliedSettings(VoiceHandle voice) const
{
    // The lock serialises this read against storeApplied, setRampTimes and setPostRoll. The record
    // is returned by value, so the caller holds a copy after the lock is released.
    std::lock_guard guard(appliedLock);
    const auto found = loopSettingsByVoice.find(voice);
    if (found == loopSettingsByVoice.end())
        return std::nullopt;
    return found->second;
}

// insert_or_assign replaces the whole record, including the ramp and post-roll fields. That is why
// applyLoopSettings starts from a copy of the previous record.
void VeskProcessor::storeApplied(VoiceHandle voice, const AppliedLoopSettings& applied)
{
    std::lock_guard guard(appliedLock);
    loopSettingsByVoice.insert_or_assign(voice, applied);
}

// Changes only a record that already exists; for a voice never applied, the call does nothing.
// applyLoopSettings reads these values back as the pan and volume slew times.
void VeskProcessor::setRampTimes(VoiceHandle voice, double panSeconds, double volumeSeconds)
{
    std::lock_guard guard(appliedLock);
    if (auto found = loopSettingsByVoice.find(voice); found != loopSettingsByVoice.end())
    {
        found->second.panRampSeconds = panSeconds;
        found->second.volumeRampSeconds = volumeSeconds;
    }
}

// Like setRampTimes, this does nothing without an existing record. Once set, applyLoopSettings
// sends this value as the record fade instead of the fade time.
void VeskProcessor::setPostRoll(VoiceHandle voice, double seconds)
{
    std::lock_guard guard(appliedLock);
    if (auto found = loopSettingsByVoice.find(voice); found != loopSettingsByVoice.end())
        found->second.postRollSeconds = seconds;
}

// Returns the applied settings with LFOs stripped, with the loop window replaced by the engine's
// live window when it can be read. A window of 2.0..6.5 gives start 2.0 and length 4.5. If the
// read fails, the recorded start and length stand.
std::optional<LoopSettings> VeskProcessor::currentSettings(VoiceHandle voice) const
{
    const auto applied = appliedSettings(voice);
    if (!applied)
        return std::nullopt;
    LoopSettings settings = withoutLfos(applied->settings);
    if (const auto window = engine.getLoopWindow(voice); window.ok())
    {
        settings.loopStartSeconds = window.value.startSeconds;
        settings.loopLengthSeconds = window.value.endSeconds - window.value.startSeconds;
    }
    return settings;
}

// Applying settings -------------------------------------------------------------

bool VeskProcessor::applyLoopSettings(VoiceHandle voice, const LoopSettings& s, int windowMode, bool applyAll,
                                      std::string* debugText, EngineStatus* windowStatus)
{
    // With the engine not ready, nothing is sent or recorded, and the window status reports
    // invalidState.
    if (!engineReady)
    {
        if (debugText != nullptr)
            *debugText = "engine-not-ready";
        if (windowStatus != nullptr)
            *windowStatus = EngineStatus::invalidState;
        return false;
    }

    // A non-finite requested length is turned into 0 before the engine conversion.
    const double length = engineLoopLengthSeconds(std::isfinite(s.loopLengthSeconds) ? s.loopLengthSeconds : 0.0);
    double effectiveLength = length;
    // Modes 2 and 3 send a new length, so the fade is bounded by the requested length. Other modes
    // bound it by the engine's current length when that can be read, and otherwise by the
    // requested one.
    if (windowMode != 2 && windowMode != 3)
    {
        const auto current = engine.getLoopLength(voice);
        if (current.ok())
            effectiveLength = engineLoopLengthSeconds(std::isfinite(current.value) ? current.value : 0.0);
    }
    // The length given to the fade conversion is at least 0.005 s, and a negative fade result
    // becomes 0.
    const double fade = std::max(0.0, engineFadeTimeSeconds(s.fadeTimeSeconds, std::max(effectiveLength, 0.005)));

    // Ramps carry over from the previous record. A missing record, or a NaN, infinite or negative
    // ramp, falls back to 0.05 s.
    const auto previous = appliedSettings(voice);
    double panRamp = 0.05;
    double volumeRamp = 0.05;
    if (previous)
    {
        auto valid = [](double seconds) { return std::isfinite(seconds) && seconds >= 0.0; };
        panRamp = valid(previous->panRampSeconds) ? previous->panRampSeconds : 0.05;
        volumeRamp = valid(previous->volumeRampSeconds) ? previous->volumeRampSeconds : 0.05;
    }

    struct Step
    {
        const char* name;
        EngineStatus status = EngineStatus::ok;
    };
    // The array index is the step order used below: 0 is the combined patch, 1 is the loop window,
    // and 2..14 are the single calls. The debug text joins each name with its status as an
    // integer. Steps that are not run keep the ok default.
    std::array<Step, 15> steps{{{"update="}, {" loopWindow="}, {" rate="}, {" fade="}, {" postRoll="}, {" send1="},
                                {" tapeBias="}, {" tapePregain="}, {" tapeBassFrequency="}, {" tapeBassBoost="},
                                {" tapeBassQ="}, {" postLpfHz="}, {" postLpfQ="}, {" postHpfHz="}, {" postHpfQ="}}};

    // Which of the patch's groups reached the engine (all of them when the
    // combined call succeeded).
    PatchGroups patchGroupsApplied{true, true, true, true, true, true};
    // The patch carries pan, volume, both gains, the note envelope and the tape-stop mode in one
    // engine call.
    if (applyAll)
    {
        VoiceSettingsPatch patch;
        patch.pan = s.pan;
        patch.panSlewSeconds = panRamp;
        patch.panPresent = true;
        // NaN volume is sent as 0 dB, a silent value as minus infinity, and anything else is
        // clamped to -160..12. So 20 dB is sent as 12.
        patch.volumeDb = std::isnan(s.volumeDb) ? 0.0
                                                : (isSilentVolumeDb(s.volumeDb) ? -std::numeric_limits<double>::infinity()
                                                                                 : std::clamp(s.volumeDb, -160.0, 12.0));
        patch.volumeSlewSeconds = volumeRamp;
        patch.volumePresent = true;
        patch.writeGain = s.inputWriteGain;
        patch.writeGainPresent = true;
        patch.keepGain = s.bufferKeepGain;
        patch.keepGainPresent = true;
        patch.noteAttack = s.noteAttackSeconds;
        patch.noteDecay = s.noteDecaySeconds;
        patch.noteSustain = s.noteSustainLevel;
        patch.noteRelease = s.noteReleaseSeconds;
        patch.noteStartPercent = s.noteStartPercent;
        // A noteMode of 0 or below sets mellotron to 1; positive modes set it to 0.
        patch.mellotron = s.noteMode <= 0 ? 1 : 0;
        patch.noteEnvelopePresent = true;
        patch.tapeStopMode = std::clamp(s.tapeStopMode, 0, 3);
        patch.tapeStopModePresent = true;
        steps[0].status = engine.applyVoiceSettings(voice, patch);
        // When the combined call is refused, the groups are retried one at a time, so that the
        // record can keep whichever groups the engine took.
        if (steps[0].status != EngineStatus::ok)
            patchGroupsApplied = applyPatchGroupByGroup(voice, patch);
    }

    // Mode 1 sends only the start and mode 2 only the length. Mode 3 queues start..start+length,
    // so start 1.5 with length 2 queues 1.5..3.5. Any other mode sends nothing, and step 1 stays
    // ok.
    switch (windowMode)
    {
    case 1:
        steps[1].status = engine.setLoopStart(voice, s.loopStartSeconds);
        break;
    case 2:
        steps[1].status = engine.setLoopLength(voice, length);
        break;
    case 3:
        steps[1].status = engine.queueLoopWindow(voice, s.loopStartSeconds, s.loopStartSeconds + length);
        break;
    default:
        break;
    }

    if (applyAll)
    {
        steps[2].status = engine.setRate(voice, s.playbackRate);
        steps[3].status = engine.setFadeTime(voice, fade);
        const bool scriptPostRoll = previous && previous->postRollSeconds.has_value();
        // A post-roll stored through setPostRoll takes precedence over the fade time as the record
        // fade.
        steps[4].status = engine.setRecordFadeTime(voice, scriptPostRoll ? *previous->postRollSeconds : fade);
        steps[5].status = engine.setSendLevel(voice, s.sendBus1);
        steps[6].status = engine.setTapeBias(voice, s.tapeBias);
        // The pregain is sent offset by one: a setting of 0.5 is sent as 1.5.
        steps[7].status = engine.setTapePregain(voice, s.tapePregain + 1.0);
        steps[8].status = engine.setBassFrequency(voice, s.tapeBassFrequency);
        steps[9].status = engine.setBassBoost(voice, s.tapeBassBoost);
        steps[10].status = engine.setBassQ(voice, s.tapeBassQ);
        steps[11].status = engine.setPostLowpass(voice, s.postLowpassFrequencyHz);
        steps[12].status = engine.setPostLowpassQ(voice, s.postLowpassQ);
        steps[13].status = engine.setPostHighpass(voice, s.postHighpassFrequencyHz);
        steps[14].status = engine.setPostHighpassQ(voice, s.postHighpassQ);
        // The routes change only when the percentages do (loop-list changes
        // rebuild them on their own): an LFO step applying a loop every block
        // does not redo fifteen routes each time.
        if (!previous || clampedRoutes(previous->settings) != clampedRoutes(s))
            applyInputRoutesOf(voice, s);
    }

    // The result is true only if every step is ok, so a refused window makes the whole call report
    // failure.
    bool ok = true;
    for (const Step& step : steps)
        ok = ok && step.status == EngineStatus::ok;
    // The window status is reported on its own, so a caller can tell a refused window from other
    // refusals.
    if (windowStatus != nullptr)
        *windowStatus = steps[1].status;

    if (debugText != nullptr)
    {
        std::string text;
        for (const Step& step : steps)
            text += std::string(step.name) + std::to_string(static_cast<int>(step.status));
        *debugText = text;
    }

    // The applied record keeps what the engine took, group by group: a
    // refused window must not leave a pan the engine plays unrecorded, or
    // the next partial apply would set the old pan again.
    AppliedLoopSettings applied = previous.value_or(AppliedLoopSettings{});
    // Fields the engine did not take keep the previous record's values.
    LoopSettings& a = applied.settings;
    const auto took = [&](std::size_t step) { return steps[step].status == EngineStatus::ok; };
    bool anyTaken = false;
    if (applyAll)
    {
        // Most stored values are the engine-clamped copy of the request. Volume and fade time are
        // the exceptions: they keep the requested values as given.
        const LoopSettings c = applyEngineClamps(s, effectiveLength);
        if (patchGroupsApplied.pan)
            a.pan = c.pan;
        if (patchGroupsApplied.volume)
            a.volumeDb = s.volumeDb;
        if (patchGroupsApplied.writeGain)
            a.inputWriteGain = c.inputWriteGain;
        if (patchGroupsApplied.keepGain)
            a.bufferKeepGain = c.bufferKeepGain;
        if (patchGroupsApplied.noteEnvelope)
        {
            a.noteAttackSeconds = c.noteAttackSeconds;
            a.noteDecaySeconds = c.noteDecaySeconds;
            a.noteSustainLevel = c.noteSustainLevel;
            a.noteReleaseSeconds = c.noteReleaseSeconds;
            a.noteStartPercent = c.noteStartPercent;
            a.noteMode = c.noteMode;
        }
        if (patchGroupsApplied.tapeStopMode)
            a.tapeStopMode = c.tapeStopMode;
        // The field each single engine call above sets, by its step.
        static constexpr std::array<std::pair<std::size_t, double LoopSettings::*>, 11> singleCalls{{
            {2, &LoopSettings::playbackRate},
            {5, &LoopSettings::sendBus1},
            {6, &LoopSettings::tapeBias},
            {7, &LoopSettings::tapePregain},
            {8, &LoopSettings::tapeBassFrequency},
            {9, &LoopSettings::tapeBassBoost},
            {10, &LoopSettings::tapeBassQ},
            {11, &LoopSettings::postLowpassFrequencyHz},
            {12, &LoopSettings::postLowpassQ},
            {13, &LoopSettings::postHighpassFrequencyHz},
            {14, &LoopSettings::postHighpassQ},
        }};
        // Each member pointer copies one clamped field, but only if its single call returned ok.
        for (const auto& [step, field] : singleCalls)
            if (took(step))
                a.*field = c.*field;
        // The fade time is recorded only when both the fade call and the record-fade call
        // succeeded.
        if (took(3) && took(4))
            a.fadeTimeSeconds = s.fadeTimeSeconds;
        // Processor-side fields: nothing in the engine can refuse them.
        a.midiChannelMode = c.midiChannelMode;
        a.recordMode = c.recordMode;
        a.dawSyncEnabled = c.dawSyncEnabled;
        a.loopInputPercentByLoopNumber = c.loopInputPercentByLoopNumber;
        // LFOs are stripped before storing, matching what currentSettings returns.
        a = withoutLfos(a);
        applied.panRampSeconds = panRamp;
        applied.volumeRampSeconds = volumeRamp;
        // A voice that refused everything (gone, say) records nothing.
        const auto& g = patchGroupsApplied;
        anyTaken = g.pan || g.volume || g.writeGain || g.keepGain || g.noteEnvelope || g.tapeStopMode;
        // Step 0 is left out because the patch groups already reflect it, and step 1 is handled
        // with the window below.
        for (std::size_t step = 2; step < steps.size(); ++step)
            anyTaken = anyTaken || took(step);
        // The loop list's entry mirrors the recorded MIDI channel mode and note mode.
        if (LoopEntry* entry = loops.find(voice))
        {
            entry->midiChannelMode = a.midiChannelMode;
            entry->noteMode = a.noteMode;
        }
    }
    // The window is recorded only when a mode sent something and the engine accepted it. This
    // alone is enough to store the record, even on a window-only call.
    if (windowMode != 0 && took(1))
    {
        if (windowMode == 1 || windowMode == 3)
            a.loopStartSeconds = s.loopStartSeconds;
        if (windowMode == 2 || windowMode == 3)
            a.loopLengthSeconds = length;
        anyTaken = true;
    }
    if (anyTaken)
        storeApplied(voice, applied);
    // The return value reports full success; a partial apply may still have stored a record.
    return ok;
}

VeskProcessor::PatchGroups VeskProcessor::applyPatchGroupByGroup(VoiceHandle voice, const VoiceSettingsPatch& patch)
{
    // Each group is sent as its own patch with only that group present. All six calls are made
    // whatever the earlier ones returned, so every group's outcome is known.
    auto only = [&](auto select) {
        VoiceSettingsPatch one;
        select(one);
        return engine.applyVoiceSettings(voice, one) == EngineStatus::ok;
    };
    PatchGroups groups;
    groups.pan = only([&](VoiceSettingsPatch& p) {
        p.pan = patch.pan;
        p.panSlewSeconds = patch.panSlewSeconds;
        p.panPresent = true;
    });
    groups.volume = only([&](VoiceSettingsPatch& p) {
        p.volumeDb = patch.volumeDb;
        p.volumeSlewSeconds = patch.volumeSlewSeconds;
        p.volumePresent = true;
    });
    groups.writeGain = only([&](VoiceSettingsPatch& p) {
        p.writeGain = patch.writeGain;
        p.writeGainPresent = true;
    });
    groups.keepGain = only([&](VoiceSettingsPatch& p) {
        p.keepGain = patch.keepGain;
        p.keepGainPresent = true;
    });
    groups.noteEnvelope = only([&](VoiceSettingsPatch& p) {
        p.noteAttack = patch.noteAttack;
        p.noteDecay = patch.noteDecay;
        p.noteSustain = patch.noteSustain;
        p.noteRelease = patch.noteRelease;
        p.mellotron = patch.mellotron;
        p.noteStartPercent = patch.noteStartPercent;
        p.noteEnvelopePresent = true;
    });
    groups.tapeStopMode = only([&](VoiceSettingsPatch& p) {
        p.tapeStopMode = patch.tapeStopMode;
        p.tapeStopModePresent = true;
    });
    return groups;
}

void VeskProcessor::applyInputRoutesOf(VoiceHandle voice, const LoopSettings& settings)
{
    // Sets the route into this voice from every other loop, with the gain taken from this voice's
    // percentage for that loop's number. The voice itself is skipped, and both gain arguments get
    // the same value.
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const LoopEntry& other = loops[i];
        if (other.voice == voice)
            continue;
        const double gain = routeGain(settings, other.loopNumber);
        engine.setInputRoute(voice, other.voice, gain, gain);
    }
}

// Pending target settings in the pipeline are preferred over the applied record, so routes follow
// what the loop is heading to. Without either, the result is empty.
std::optional<LoopSettings> VeskProcessor::routeSettingsOf(VoiceHandle voice) const
{
    const auto& targets = pipeline.target().loopSettings;
    if (const auto found = targets.find(voice); found != targets.end())
        return found->second;
    return currentSettings(voice);
}

void VeskProcessor::connectInputRoutesOf(VoiceHandle voice)
{
    // Does nothing when the engine is not ready or the voice is not in the loop list.
    const LoopEntry* added = loops.find(voice);
    if (!engineReady || added == nullptr)
        return;
    // Only the new loop's row and column: the routes between the others
    // are unchanged, so adding k loops costs O(k) route calls each.
    const auto own = routeSettingsOf(voice);
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const LoopEntry& other = loops[i];
        if (other.voice == voice)
            continue;
        // For each other loop, two calls are made. The route into the new loop uses the new loop's
        // percentage for the other's number. The route into the other loop uses its percentage for
        // the new loop's number. A side without settings gets 0.
        const double in = own ? routeGain(*own, other.loopNumber) : 0.0;
        engine.setInputRoute(voice, other.voice, in, in);
        const auto theirs = routeSettingsOf(other.voice);
        const double out = theirs ? routeGain(*theirs, added->loopNumber) : 0.0;
        engine.setInputRoute(other.voice, voice, out, out);
    }
}

void VeskProcessor::rebuildInputRoutes()
{
    if (!engineReady)
        return;
    // Every ordered pair once: a loop's own settings set all of its input
    // routes (zero where it takes nothing), so only a loop without settings
    // needs its routes cleared.
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const VoiceHandle voice = loops[i].voice;
        // A loop without settings gets its routes computed from a default-constructed
        // LoopSettings.
        if (const auto settings = routeSettingsOf(voice))
            applyInputRoutesOf(voice, *settings);
        else
            applyInputRoutesOf(voice, LoopSettings{});
    }
}

} // namespace vesk
