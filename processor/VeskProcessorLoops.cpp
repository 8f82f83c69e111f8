// VeskProcessor: operations on whole loops. Create, delete, duplicate,
// import, replace from a preset, and hand a LoopSettings record to the
// engine. Structural changes run on the message thread with audio suspended
// and end with apply-and-publish.
#include "VeskProcessor.h"

#include "DebugFlags.h"
#include "ProcessorLog.h"
#include "ScopedSuspend.h"
#include "SettingsChoices.h"
#include "SettingsMath.h"

#include <cmath>
#include <limits>

namespace vesk
{

namespace
{

std::string statusReason(EngineStatus status)
{
    return "engine.createLoop status=" + std::string(engineStatusName(status)) + " (" +
           std::to_string(static_cast<int>(status)) + ")";
}

int statusCode(EngineStatus status)
{
    return static_cast<int>(status);
}

/// The scalar fields of `applied` as a fresh record with default LFO slots.
LoopSettings withDefaultLfos(LoopSettings settings)
{
    settings.lfos = {};
    settings.lengthChanged = false;
    settings.startChanged = false;
    settings.changed = false;
    return settings;
}

juce::String fixed(double value, int decimals)
{
    return juce::String(value, decimals);
}

} // namespace

// Applied settings -----------------------------------------------------------

std::optional<AppliedLoopSettings> VeskProcessor::appliedSettings(VoiceHandle voice) const
{
    std::lock_guard guard(appliedLock);
    const auto found = loopSettingsByVoice.find(voice);
    if (found == loopSettingsByVoice.end())
        return std::nullopt;
    return found->second;
}

void VeskProcessor::storeApplied(VoiceHandle voice, const AppliedLoopSettings& applied)
{
    std::lock_guard guard(appliedLock);
    loopSettingsByVoice.insert_or_assign(voice, applied);
}

void VeskProcessor::setRampTimes(VoiceHandle voice, double panSeconds, double volumeSeconds)
{
    std::lock_guard guard(appliedLock);
    if (auto found = loopSettingsByVoice.find(voice); found != loopSettingsByVoice.end())
    {
        found->second.panRampSeconds = panSeconds;
        found->second.volumeRampSeconds = volumeSeconds;
    }
}

std::optional<LoopSettings> VeskProcessor::currentSettings(VoiceHandle voice) const
{
    const auto applied = appliedSettings(voice);
    if (!applied)
        return std::nullopt;
    LoopSettings settings = withDefaultLfos(applied->settings);
    if (const auto window = engine.getLoopWindow(voice); window.ok())
    {
        settings.loopStartSeconds = window.value.startSeconds;
        settings.loopLengthSeconds = window.value.endSeconds - window.value.startSeconds;
    }
    return settings;
}

void VeskProcessor::forgetLoop(VoiceHandle voice)
{
    {
        std::lock_guard guard(appliedLock);
        loopSettingsByVoice.erase(voice);
    }
    recordControl.forgetFirstPass(voice);
    recordControl.removeArm(voice);
    pipeline.removeLoopSettings(voice);
    if (footerVoice.load() == voice)
        footerVoice.store(invalidVoiceHandle);
}

// Creating and removing ------------------------------------------------------

LoopOperationResult VeskProcessor::addLoop(std::uint64_t requiredFrames, std::optional<double> windowLengthSeconds,
                                           std::optional<double> windowStartSeconds, std::optional<int> loopNumber)
{
    LoopOperationResult result;
    if (!engineReady)
    {
        result.reason = "engine-not-ready";
        return result;
    }
    if (requiredFrames == 0)
    {
        result.reason = "required-frames-zero";
        return result;
    }
    if (requiredFrames > std::numeric_limits<std::uint32_t>::max())
    {
        // The engine addresses frames with 32 bits.
        result.reason = statusReason(EngineStatus::invalidArgument);
        return result;
    }

    int number = 0;
    if (!loopNumber)
    {
        const auto free = loops.lowestFreeNumber();
        if (!free)
        {
            result.reason = "no-free-loop-number";
            return result;
        }
        number = *free;
    }
    else
    {
        if (*loopNumber < 1 || *loopNumber > LoopList::maxLoops)
        {
            result.reason = "invalid-loop-number";
            return result;
        }
        if (loops.isNumberInUse(*loopNumber))
        {
            result.reason = "loop-number-in-use";
            return result;
        }
        number = *loopNumber;
    }

    auto entry = std::make_unique<LoopEntry>();
    try
    {
        entry->audioLeft.assign(static_cast<std::size_t>(requiredFrames), 0.0);
        entry->audioRight.assign(static_cast<std::size_t>(requiredFrames), 0.0);
    }
    catch (const std::bad_alloc&)
    {
        result.reason = "buffer-allocation-bad_alloc";
        return result;
    }
    catch (const std::exception& e)
    {
        result.reason = "buffer-allocation-exception(" + std::string(e.what()) + ")";
        return result;
    }
    catch (...)
    {
        result.reason = "buffer-allocation-unknown-exception";
        return result;
    }

    const double sr = hostOrDefaultRate();
    const auto required = static_cast<double>(requiredFrames);
    double lengthFrames = required;
    if (windowLengthSeconds)
    {
        const double length = std::max(*windowLengthSeconds, 1.0 / sr);
        lengthFrames = std::min(required, std::max(1.0, std::round(length * sr)));
    }
    else
    {
        lengthFrames = std::min(required, std::max(1.0, std::round(60.0 * sr)));
    }
    double startFrames = 0.0;
    if (windowStartSeconds)
        startFrames = std::clamp(std::round(*windowStartSeconds * sr), 0.0, required - lengthFrames);
    if (std::isnan(startFrames))
        startFrames = 0.0;

    LoopCreateSpec spec;
    spec.bufferLeft = entry->audioLeft.data();
    spec.bufferRight = entry->audioRight.data();
    spec.capacityFrames = static_cast<std::uint32_t>(requiredFrames);
    spec.lengthSeconds = lengthFrames / sr;
    spec.startSeconds = startFrames / sr;
    spec.fadeSeconds = 0.1;
    spec.inputGainLeft = 1.0;
    spec.inputGainRight = 1.0;
    spec.inputWriteGain = 1.0;
    spec.bufferKeepGain = 1.0;
    spec.noteAttack = 2.0;
    spec.noteDecay = 0.05;
    spec.noteSustain = 1.0;
    spec.noteRelease = 2.0;
    spec.mellotron = true;
    spec.noteStartPercent = 0.0;
    spec.tapeStopMode = 0;
    const auto created = engine.createLoop(spec);
    if (!created.ok())
    {
        result.reason = statusReason(created.status);
        return result;
    }
    const VoiceHandle voice = created.value;
    engine.setRecordFadeTime(voice, 0.1);

    const bool firstLoop = loops.empty();
    LoopSettings initial;
    initial.loopLengthSeconds = lengthFrames / sr;
    initial.midiChannelMode = firstLoop ? midiChannelModeAny : midiChannelModeNone;
    if (!firstLoop)
    {
        const VoiceHandle last = loops[loops.size() - 1].voice;
        if (const auto lastApplied = appliedSettings(last))
            initial.dawSyncEnabled = lastApplied->settings.dawSyncEnabled;
    }
    storeApplied(voice, {withDefaultLfos(initial), 0.05, 0.05});
    pipeline.setInitialLoopSettings(voice, initial);

    entry->voice = voice;
    entry->loopNumber = number;
    entry->midiChannelMode = initial.midiChannelMode;
    entry->noteMode = 0;
    loops.add(std::move(entry));
    loops.publishVoiceList();
    afterLoopListChange();
    rebuildInputRoutes();

    result.voice = voice;
    result.ok = true;
    return result;
}

LoopOperationResult VeskProcessor::addEmptyLoop()
{
    if (!engineReady)
        return {invalidVoiceHandle, false, "engine-not-ready"};
    const double sr = configuredSampleRate > 0.0 ? configuredSampleRate : engineSampleRate;
    const auto frames = static_cast<std::uint64_t>(std::max(1.0, (60.0 + 20.0) * sr));
    ScopedSuspend suspend(*this);
    auto result = addLoop(frames, 60.0, 10.0, std::nullopt);
    applyAndPublish();
    return result;
}

bool VeskProcessor::deleteLoop(VoiceHandle voice)
{
    if (!engineReady || loops.find(voice) == nullptr)
        return false;
    ScopedSuspend suspend(*this);
    const bool destroyed = engine.destroyLoop(voice) == EngineStatus::ok;
    if (destroyed)
    {
        forgetLoop(voice);
        loops.remove(voice);
        loops.publishVoiceList();
        afterLoopListChange();
        rebuildInputRoutes();
    }
    applyAndPublish();
    return destroyed;
}

void VeskProcessor::removeAllLoopsSuspended()
{
    cancelRecordArms(RecordArmKind::single);
    cancelRecordArms(RecordArmKind::chainStart);
    recordControl.endChain();
    for (const VoiceHandle voice : loops.voices())
    {
        engine.destroyLoop(voice);
        forgetLoop(voice);
    }
    loops.clear();
    {
        std::lock_guard guard(appliedLock);
        loopSettingsByVoice.clear();
    }
    loops.publishVoiceList();
    afterLoopListChange();
}

// Duplicate ------------------------------------------------------------------

LoopOperationResult VeskProcessor::duplicateLoop(VoiceHandle source)
{
    LoopOperationResult result;
    if (!engineReady)
        return result;
    ScopedSuspend suspend(*this);
    const LoopEntry* sourceEntry = loops.find(source);
    const std::size_t n = sourceEntry != nullptr
                              ? std::min(sourceEntry->audioLeft.size(), sourceEntry->audioRight.size())
                              : 0;
    if (n == 0)
    {
        applyAndPublish();
        return result;
    }
    std::vector<double> left(sourceEntry->audioLeft.begin(), sourceEntry->audioLeft.begin() + static_cast<long>(n));
    std::vector<double> right(sourceEntry->audioRight.begin(),
                              sourceEntry->audioRight.begin() + static_cast<long>(n));

    const auto added = addLoop(n, std::nullopt, std::nullopt, std::nullopt);
    if (!added.ok)
    {
        applyAndPublish();
        return added;
    }
    const VoiceHandle copy = added.voice;
    LoopSettings settings;
    if (const auto applied = appliedSettings(source))
        settings = withDefaultLfos(applied->settings);

    const double host = getSampleRate() > 0.0 ? getSampleRate() : engineSampleRate;
    const VoiceStatus status = engine.getVoiceStatus(source);
    const bool statusKnown = status.status == EngineStatus::ok;
    double bufferRate = host;
    double sourceRate = host;
    double base = 1.0;
    if (statusKnown)
    {
        bufferRate = status.allocatedSeconds > 0.0 ? static_cast<double>(n) / status.allocatedSeconds : host;
        base = std::max(status.rateRatio, 0.000001);
        settings.playbackRate = status.rate / base;
        sourceRate = base * bufferRate;
    }

    bool applied = false;
    const auto window = engine.getLoopWindow(source);
    auto frameAt = [&](double seconds) {
        return static_cast<std::int64_t>(std::clamp(std::round(seconds * bufferRate), 0.0, static_cast<double>(n)));
    };
    if (statusKnown && window.ok())
    {
        const auto recordedStart = frameAt(status.spanStartSeconds);
        const auto recordedEnd = frameAt(status.spanEndSeconds);
        const auto windowStart = frameAt(window.value.startSeconds);
        const auto windowEnd = frameAt(window.value.endSeconds);
        if (recordedStart < recordedEnd && windowStart < windowEnd && recordedStart <= windowStart &&
            windowEnd <= recordedEnd)
        {
            // Only the recorded region travels; positions become relative to it.
            const auto count = static_cast<std::size_t>(recordedEnd - recordedStart);
            std::vector<double> regionLeft(left.begin() + recordedStart, left.begin() + recordedEnd);
            std::vector<double> regionRight(right.begin() + recordedStart, right.begin() + recordedEnd);
            LoopDump dump;
            dump.left = regionLeft.data();
            dump.right = regionRight.data();
            dump.frames = static_cast<std::uint32_t>(count);
            dump.loopStartFrame = static_cast<std::uint32_t>(windowStart - recordedStart);
            dump.loopEndFrame = static_cast<std::uint32_t>(windowEnd - recordedStart);
            dump.recordedStartFrame = 0;
            dump.recordedEndFrame = static_cast<std::uint32_t>(count);
            dump.sampleRateHz = static_cast<std::uint32_t>(std::lround(bufferRate));
            dump.sourceSampleRateHz = static_cast<std::uint32_t>(std::lround(sourceRate));
            if (engine.restoreDump(copy, dump) == EngineStatus::ok)
                applied = applyLoopSettings(copy, settings, 0, true);
        }
    }
    if (!applied)
    {
        const AudioSource audio{left.data(), right.data(), static_cast<std::uint32_t>(n), sourceRate};
        if (engine.loadAudio(copy, audio) == EngineStatus::ok)
        {
            if (window.ok())
            {
                settings.loopStartSeconds = window.value.startSeconds;
                settings.loopLengthSeconds = window.value.endSeconds - window.value.startSeconds;
            }
            applied = applyLoopSettings(copy, settings, 3, true);
        }
    }

    if (applied)
    {
        if (const auto current = appliedSettings(copy))
            pipeline.setLoopSettings(copy, withDefaultLfos(current->settings));
        rebuildInputRoutes();
        if (statusKnown && status.playing != 0)
            engine.transport(copy, static_cast<int>(TransportAction::play));
        if (statusKnown && status.recording != 0)
            startLoopRecordNow(copy);
    }

    if (debugDuplicateEnabled())
    {
        const VoiceStatus copyStatus = engine.getVoiceStatus(copy);
        juce::String line = "[DUPDBG srcBase=" + (statusKnown ? fixed(status.rateRatio, 6) : juce::String("n/a")) +
                            " srcActive=" + (statusKnown ? fixed(status.rate, 6) : juce::String("n/a")) +
                            " uiRate=" + fixed(settings.playbackRate, 6) + " srcSampleRate=" + fixed(sourceRate, 3);
        if (copyStatus.status == EngineStatus::ok)
            line += " dstBase=" + fixed(copyStatus.rateRatio, 6) + " dstActive=" + fixed(copyStatus.rate, 6);
        else
            line += " dstSnapshotErr=" + juce::String(statusCode(copyStatus.status));
        logLine(line + "]");
    }

    applyAndPublish();
    return {copy, applied, applied ? std::string{} : std::string("duplicate-failed")};
}

// Import ---------------------------------------------------------------------

LoopOperationResult VeskProcessor::importAudioFile(const juce::File& file, VoiceHandle target,
                                                   const LoopSettings* settings)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {invalidVoiceHandle, false, "Unsupported or unreadable audio file"};
    return importDecoded(*reader, target, settings);
}

LoopOperationResult VeskProcessor::importAudioReader(juce::AudioFormatReader& reader, VoiceHandle target,
                                                     const LoopSettings* settings)
{
    return importDecoded(reader, target, settings);
}

LoopOperationResult VeskProcessor::importDecoded(juce::AudioFormatReader& reader, VoiceHandle target,
                                                 const LoopSettings* settings)
{
    if (!engineReady)
        return {invalidVoiceHandle, false, "Engine loop is not ready"};
    if (loops.find(target) == nullptr)
        return {invalidVoiceHandle, false, "Selected loop is no longer active"};
    const VoiceStatus before = engine.getVoiceStatus(target);
    const bool wasPlaying = before.status == EngineStatus::ok && before.playing != 0;

    const juce::int64 length = reader.lengthInSamples;
    if (length < 1 || length > std::numeric_limits<std::int32_t>::max())
        return {invalidVoiceHandle, false, "Audio file length is out of supported range"};
    const int channels = std::max(1, static_cast<int>(reader.numChannels));
    juce::AudioBuffer<float> decoded;
    try
    {
        decoded.setSize(channels, static_cast<int>(length));
    }
    catch (const std::bad_alloc&)
    {
        return {invalidVoiceHandle, false, "Failed to decode audio file"};
    }
    if (!reader.read(&decoded, 0, static_cast<int>(length), 0, true, true))
        return {invalidVoiceHandle, false, "Failed to decode audio file"};

    const double sr = hostOrDefaultRate();
    const auto pad = static_cast<std::uint64_t>(std::max(1LL, std::llround(10.0 * sr)));
    const auto total = static_cast<std::uint64_t>(length) + 2 * pad;
    if (total >= (std::uint64_t{1} << 32))
        return {invalidVoiceHandle, false, "Imported audio is too long for padded allocation"};

    std::vector<double> left(total, 0.0);
    std::vector<double> right(total, 0.0);
    const auto copyFrames = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), total - pad));
    const float* sourceLeft = decoded.getReadPointer(0);
    const float* sourceRight = decoded.getReadPointer(channels >= 2 ? 1 : 0);
    for (std::size_t i = 0; i < copyFrames; ++i)
    {
        left[pad + i] = sourceLeft[i];
        right[pad + i] = sourceRight[i];
    }

    ScopedSuspend suspend(*this);
    VoiceHandle voice = target;
    LoopEntry* entry = loops.find(voice);
    if (entry->audioLeft.size() != total || entry->audioRight.size() != total)
    {
        const int number = entry->loopNumber;
        if (engine.destroyLoop(voice) != EngineStatus::ok)
        {
            applyAndPublish();
            return {invalidVoiceHandle, false, "Failed to resize target loop"};
        }
        forgetLoop(voice);
        loops.remove(voice);
        loops.publishVoiceList();
        const auto recreated = addLoop(total, static_cast<double>(length) / sr, 10.0, number);
        if (!recreated.ok)
        {
            afterLoopListChange();
            applyAndPublish();
            return {invalidVoiceHandle, false, "Failed to recreate loop buffer for imported audio"};
        }
        voice = recreated.voice;
    }

    const AudioSource audio{left.data(), right.data(), static_cast<std::uint32_t>(total), reader.sampleRate};
    if (const auto loaded = engine.loadAudio(voice, audio); loaded != EngineStatus::ok)
    {
        applyAndPublish();
        return {voice, false, "Engine rejected imported audio (status code " + std::to_string(statusCode(loaded)) + ")"};
    }
    if (settings != nullptr)
        applyLoopSettings(voice, *settings, 0, true);
    const double windowStart = static_cast<double>(pad) / sr;
    const double windowLength = static_cast<double>(length) / sr;
    applyWindowAlone(voice, windowStart, windowLength);
    if (auto current = currentSettings(voice))
    {
        // The window move is queued for the next block: the settings carry
        // the window it will have, not the one the engine reports yet.
        current->loopStartSeconds = windowStart;
        current->loopLengthSeconds = windowLength;
        pipeline.setLoopSettings(voice, *current);
    }
    if (wasPlaying)
        engine.transport(voice, static_cast<int>(TransportAction::play));
    rebuildInputRoutes();
    applyAndPublish();
    return {voice, true, {}};
}

bool VeskProcessor::applyWindowAlone(VoiceHandle voice, double startSeconds, double lengthSeconds)
{
    LoopSettings settings;
    if (const auto applied = appliedSettings(voice))
        settings = applied->settings;
    settings.loopStartSeconds = startSeconds;
    settings.loopLengthSeconds = lengthSeconds;
    return applyLoopSettings(voice, settings, 3, false);
}

// Presets --------------------------------------------------------------------

bool VeskProcessor::replaceLoopsFromPreset(const std::vector<PresetLoop>& preset, std::string* report)
{
    if (!engineReady)
    {
        if (report != nullptr)
            *report = "engine-not-ready";
        return false;
    }
    ScopedSuspend suspend(*this);
    removeAllLoopsSuspended();

    const double sr = hostOrDefaultRate();
    logLine("[presets][debug] replaceLoopsFromPreset begin requestedLoops=" + juce::String(preset.size()) +
            " sampleRate=" + fixed(sr, 3) + " minAllocationSeconds=" + fixed(1.0 / std::max(sr, 1.0), 9) +
            " engineConfiguredSampleRate=" + fixed(configuredSampleRate, 3));

    juce::StringArray lines;
    for (std::size_t i = 0; i < preset.size(); ++i)
    {
        const PresetLoop& loop = preset[i];
        const double allocation = std::max(loop.allocationSeconds, 1.0 / sr);
        const double wanted = allocation * sr;
        const double framesValue = std::clamp(std::round(wanted), 1.0, 4294967295.0);
        const auto frames = static_cast<std::uint64_t>(std::isnan(framesValue) ? 1.0 : framesValue);
        const auto added = addLoop(frames, std::nullopt, std::nullopt, std::nullopt);
        const juce::String index(static_cast<int>(i));
        if (!added.ok)
        {
            lines.add("loop[" + index + "]: failed to allocate loop (reason=" +
                      (added.reason.empty() ? juce::String("unknown") : juce::String(added.reason)) +
                      ", requested_allocation_seconds=" + fixed(loop.allocationSeconds, 9) +
                      ", clamped_allocation_seconds=" + fixed(allocation, 9) +
                      ", requested_frames=" + fixed(wanted, 0) + ", required_frames=" + juce::String(frames) +
                      ", sample_rate=" + fixed(sr, 3) + ")");
            continue;
        }
        std::string debug;
        if (!applyLoopSettings(added.voice, loop.settings, 3, true, &debug))
        {
            lines.add("loop[" + index + "]: apply failed (" + juce::String(debug) + ")");
            engine.destroyLoop(added.voice);
            forgetLoop(added.voice);
            loops.remove(added.voice);
            loops.publishVoiceList();
            afterLoopListChange();
            continue;
        }
        if (const auto applied = appliedSettings(added.voice))
            pipeline.setLoopSettings(added.voice, withDefaultLfos(applied->settings));
    }
    rebuildInputRoutes();
    applyAndPublish();
    if (report != nullptr)
        *report = lines.isEmpty() ? "ok" : lines.joinIntoString("\n").toStdString();
    return lines.isEmpty();
}

// Applying settings -------------------------------------------------------------

bool VeskProcessor::applyLoopSettings(VoiceHandle voice, const LoopSettings& s, int windowMode, bool applyAll,
                                      std::string* debugText)
{
    if (!engineReady)
    {
        if (debugText != nullptr)
            *debugText = "engine-not-ready";
        return false;
    }

    const double length = engineLoopLengthSeconds(std::isfinite(s.loopLengthSeconds) ? s.loopLengthSeconds : 0.0);
    double effectiveLength = length;
    if (windowMode != 2 && windowMode != 3)
    {
        const auto current = engine.getLoopLength(voice);
        if (current.ok())
            effectiveLength = engineLoopLengthSeconds(std::isfinite(current.value) ? current.value : 0.0);
    }
    const double fade = std::max(0.0, engineFadeTimeSeconds(s.fadeTimeSeconds, std::max(effectiveLength, 0.005)));

    double panRamp = 0.05;
    double volumeRamp = 0.05;
    if (const auto applied = appliedSettings(voice))
    {
        auto valid = [](double seconds) { return std::isfinite(seconds) && seconds >= 0.0; };
        panRamp = valid(applied->panRampSeconds) ? applied->panRampSeconds : 0.05;
        volumeRamp = valid(applied->volumeRampSeconds) ? applied->volumeRampSeconds : 0.05;
    }

    struct Step
    {
        const char* name;
        EngineStatus status = EngineStatus::ok;
    };
    std::array<Step, 15> steps{{{"update="}, {" loopWindow="}, {" rate="}, {" fade="}, {" postRoll="}, {" send1="},
                                {" tapeBias="}, {" tapePregain="}, {" tapeBassFrequency="}, {" tapeBassBoost="},
                                {" tapeBassQ="}, {" postLpfHz="}, {" postLpfQ="}, {" postHpfHz="}, {" postHpfQ="}}};

    if (applyAll)
    {
        VoiceSettingsPatch patch;
        patch.pan = s.pan;
        patch.panSlewSeconds = panRamp;
        patch.panPresent = true;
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
        patch.mellotron = s.noteMode <= 0 ? 1 : 0;
        patch.noteEnvelopePresent = true;
        patch.tapeStopMode = std::clamp(s.tapeStopMode, 0, 3);
        patch.tapeStopModePresent = true;
        steps[0].status = engine.applyVoiceSettings(voice, patch);
    }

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
        steps[4].status = engine.setRecordFadeTime(voice, fade);
        steps[5].status = engine.setSendLevel(voice, s.sendBus1);
        steps[6].status = engine.setTapeBias(voice, s.tapeBias);
        steps[7].status = engine.setTapePregain(voice, s.tapePregain + 1.0);
        steps[8].status = engine.setBassFrequency(voice, s.tapeBassFrequency);
        steps[9].status = engine.setBassBoost(voice, s.tapeBassBoost);
        steps[10].status = engine.setBassQ(voice, s.tapeBassQ);
        steps[11].status = engine.setPostLowpass(voice, s.postLowpassFrequencyHz);
        steps[12].status = engine.setPostLowpassQ(voice, s.postLowpassQ);
        steps[13].status = engine.setPostHighpass(voice, s.postHighpassFrequencyHz);
        steps[14].status = engine.setPostHighpassQ(voice, s.postHighpassQ);
        applyInputRoutesOf(voice, s);
    }

    bool ok = true;
    for (const Step& step : steps)
        ok = ok && step.status == EngineStatus::ok;

    if (debugText != nullptr)
    {
        std::string text;
        for (const Step& step : steps)
            text += std::string(step.name) + std::to_string(statusCode(step.status));
        *debugText = text;
    }

    if (ok)
    {
        AppliedLoopSettings applied;
        if (const auto previous = appliedSettings(voice))
            applied = *previous;
        else
            applied.settings = LoopSettings{};
        if (applyAll)
        {
            const LoopSettings clamped = applyEngineClamps(s, effectiveLength);
            const double keepStart = applied.settings.loopStartSeconds;
            const double keepLength = applied.settings.loopLengthSeconds;
            applied.settings = withDefaultLfos(clamped);
            applied.settings.volumeDb = s.volumeDb;
            applied.settings.fadeTimeSeconds = s.fadeTimeSeconds;
            applied.settings.loopStartSeconds = keepStart;
            applied.settings.loopLengthSeconds = keepLength;
            applied.panRampSeconds = panRamp;
            applied.volumeRampSeconds = volumeRamp;
            if (LoopEntry* entry = loops.find(voice))
            {
                entry->midiChannelMode = applied.settings.midiChannelMode;
                entry->noteMode = applied.settings.noteMode;
            }
        }
        if (windowMode == 1 || windowMode == 3)
            applied.settings.loopStartSeconds = s.loopStartSeconds;
        if (windowMode == 2 || windowMode == 3)
            applied.settings.loopLengthSeconds = length;
        storeApplied(voice, applied);
    }
    return ok;
}

void VeskProcessor::applyInputRoutesOf(VoiceHandle voice, const LoopSettings& settings)
{
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const LoopEntry& other = loops[i];
        if (other.voice == voice || other.loopNumber < 1 || other.loopNumber > maxLoopCount)
            continue;
        const double percent = settings.loopInputPercentByLoopNumber[static_cast<std::size_t>(other.loopNumber - 1)];
        const double gain = (std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0)) / 100.0;
        engine.setInputRoute(voice, other.voice, gain, gain);
    }
}

void VeskProcessor::rebuildInputRoutes()
{
    if (!engineReady)
        return;
    for (std::size_t d = 0; d < loops.size(); ++d)
        for (std::size_t s = 0; s < loops.size(); ++s)
            if (d != s)
                engine.setInputRoute(loops[d].voice, loops[s].voice, 0.0, 0.0);
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const VoiceHandle voice = loops[i].voice;
        const auto& targets = pipeline.target().loopSettings;
        if (const auto found = targets.find(voice); found != targets.end())
            applyInputRoutesOf(voice, found->second);
        else if (const auto current = currentSettings(voice))
            applyInputRoutesOf(voice, *current);
    }
}

} // namespace vesk
