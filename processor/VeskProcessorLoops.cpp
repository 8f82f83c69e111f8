// VeskProcessor: operations on whole loops. Create, delete, duplicate,
// import and replace from a preset (handing settings to the engine is in
// VeskProcessorApply.cpp). Structural changes run on the message thread
// with audio suspended and end with apply-and-publish.
#include "VeskProcessor.h"

#include "GridLoopActions.h"

#include "DebugFlags.h"
#include "PageCommitter.h"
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
    // A failed create reads like "engine.createLoop status=<name> (<code>)".
    return "engine.createLoop status=" + std::string(engineStatusName(status)) + " (" +
           std::to_string(static_cast<int>(status)) + ")";
}

int statusCode(EngineStatus status)
{
    return static_cast<int>(status);
}

juce::String fixed(double value, int decimals)
{
    return juce::String(value, decimals);
}

} // namespace

// This clears the per-voice state held outside the engine and the loop list: grid notes, applied
// settings (under appliedLock), record control, the pipeline record and the footer selection.
// Destroying the voice and unlisting it are left to callers.
void VeskProcessor::forgetLoop(VoiceHandle voice)
{
    // Notes held on the grid end with their loop (deleted, re-created or
    // replaced); the voice may already be gone, which the engine refuses
    // harmlessly.
    grid.releaseLoop(voice, *gridActions);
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

std::optional<int> VeskProcessor::resolveLoopNumber(std::optional<int> wanted, std::string& reason) const
{
    // When no number is requested, the lowest free number is used. reason is set only when a
    // failure occurs.
    if (!wanted)
    {
        const auto free = loops.lowestFreeNumber();
        if (!free)
            reason = "no-free-loop-number";
        return free;
    }
    // Valid numbers run from 1 to LoopList::maxLoops.
    if (*wanted < 1 || *wanted > LoopList::maxLoops)
    {
        reason = "invalid-loop-number";
        return std::nullopt;
    }
    if (loops.isNumberInUse(*wanted))
    {
        reason = "loop-number-in-use";
        return std::nullopt;
    }
    return wanted;
}

// Any exception from allocation becomes a reason and a null return, so callers only test for null.
std::unique_ptr<LoopEntry> VeskProcessor::allocateLoopEntry(std::uint64_t frames, std::string& reason,
                                                            LoopBufferFill fill)
{
    try
    {
        auto entry = std::make_unique<LoopEntry>();
        const auto count = static_cast<std::size_t>(frames);
        if (fill == LoopBufferFill::zeroed)
        {
            entry->audioLeft.assign(count, 0.0);
            entry->audioRight.assign(count, 0.0);
        }
        else if (fill == LoopBufferFill::zeroedCommittedLater)
        {
            entry->audioLeft.assignSilence(count, LoopSamples::Mapping::onFirstWrite);
            entry->audioRight.assignSilence(count, LoopSamples::Mapping::onFirstWrite);
        }
        else
        {
            // This fill leaves the samples unset, so the caller has to overwrite them.
            entry->audioLeft.resizeForOverwrite(count);
            entry->audioRight.resizeForOverwrite(count);
        }
        return entry;
    }
    catch (const std::bad_alloc&)
    {
        reason = "buffer-allocation-bad_alloc";
    }
    catch (const std::exception& e)
    {
        reason = "buffer-allocation-exception(" + std::string(e.what()) + ")";
    }
    catch (...)
    {
        reason = "buffer-allocation-unknown-exception";
    }
    return nullptr;
}

EngineResult<VoiceHandle> VeskProcessor::createEngineVoice(LoopEntry& entry, std::optional<double> windowLengthSeconds,
                                                           std::optional<double> windowStartSeconds)
{
    // The voice is sized by the shorter channel.
    const std::uint64_t frames = std::min(entry.audioLeft.size(), entry.audioRight.size());
    const double sr = hostOrDefaultRate();
    const auto required = static_cast<double>(frames);
    // Without a requested length the window is 60 s. A requested length is at least one sample
    // period. The frame count is then clamped to between 1 and the buffer size, so 60 s at 48000
    // Hz is 2,880,000 frames, but only 1,000,000 frames in a buffer of that size.
    const double length = windowLengthSeconds ? std::max(*windowLengthSeconds, 1.0 / sr) : 60.0;
    const double lengthFrames = std::min(required, std::max(1.0, std::round(length * sr)));
    double startFrames = 0.0;
    // The start is clamped so the window ends inside the buffer. For example, with 4,800,000
    // frames and a 2,880,000-frame window, a 50 s start (2,400,000 frames) becomes 1,920,000.
    if (windowStartSeconds)
        startFrames = std::clamp(std::round(*windowStartSeconds * sr), 0.0, required - lengthFrames);
    // A NaN start is replaced with 0.
    if (std::isnan(startFrames))
        startFrames = 0.0;

    LoopCreateSpec spec;
    spec.bufferLeft = entry.audioLeft.data();
    spec.bufferRight = entry.audioRight.data();
    spec.capacityFrames = static_cast<std::uint32_t>(frames);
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
    // The record fade time is set only on a voice that was actually created.
    if (created.ok())
        engine.setRecordFadeTime(created.value, 0.1);
    return created;
}

void VeskProcessor::registerLoop(std::unique_ptr<LoopEntry> entry, VoiceHandle voice, int number)
{
    // The first loop listens on any MIDI channel and later loops on none. A later loop inherits
    // DAW sync from the last listed loop's applied settings.
    const bool firstLoop = loops.empty();
    const auto windowLength = engine.getLoopLength(voice);
    LoopSettings initial;
    initial.loopLengthSeconds = windowLength.ok() ? windowLength.value : initial.loopLengthSeconds;
    initial.midiChannelMode = firstLoop ? midiChannelModeAny : midiChannelModeNone;
    if (!firstLoop)
    {
        const VoiceHandle last = loops[loops.size() - 1].voice;
        if (const auto lastApplied = appliedSettings(last))
            initial.dawSyncEnabled = lastApplied->settings.dawSyncEnabled;
    }
    // The applied record has its LFOs stripped, while the pipeline gets the full initial settings.
    storeApplied(voice, {withoutLfos(initial), 0.05, 0.05, std::nullopt});
    pipeline.setInitialLoopSettings(voice, initial);

    entry->voice = voice;
    entry->loopNumber = number;
    entry->midiChannelMode = initial.midiChannelMode;
    entry->noteMode = 0;
    // The entry is listed before the voice list is published, so the published list never names an
    // unlisted voice.
    loops.add(std::move(entry));
    loops.publishVoiceList();
    afterLoopListChange();
    connectInputRoutesOf(voice);
}

bool VeskProcessor::framesFitChunk(std::uint64_t totalFrames, std::size_t loopCount) noexcept
{
    // Each frame is saved as two 32-bit floats; every loop adds its dump
    // header. The texts get a generous reserve (a full session's settings
    // text is a few tens of kilobytes).
    constexpr std::uint64_t dumpHeaderBytes = 8 * 4 + 1;
    // The limit is 2,147,483,647 bytes. After the 16 MiB reserve, one loop may hold (2,147,483,647
    // − 16,777,216 − 33) / 8 = 266,338,299 frames, which is about 92 minutes at 48000 Hz.
    constexpr std::uint64_t textReserveBytes = std::uint64_t{16} << 20;
    constexpr std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
    // This early check also keeps totalFrames * 8 from overflowing 64 bits below.
    if (totalFrames > limit)
        return false;
    return textReserveBytes + totalFrames * 8 + dumpHeaderBytes * loopCount <= limit;
}

bool VeskProcessor::sessionFitsChunk(std::uint64_t addedFrames, VoiceHandle replaced) const
{
    // The added loop plus every listed loop except the replaced one are counted, because the
    // replaced loop's frames would leave the session.
    std::uint64_t frames = addedFrames;
    std::size_t count = 1;
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        if (loops[i].voice == replaced)
            continue;
        frames += std::min(loops[i].audioLeft.size(), loops[i].audioRight.size());
        ++count;
    }
    return framesFitChunk(frames, count);
}

LoopOperationResult VeskProcessor::addLoop(std::uint64_t requiredFrames, std::optional<double> windowLengthSeconds,
                                           std::optional<double> windowStartSeconds, std::optional<int> loopNumber,
                                           LoopMemory memory)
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
    // Sizes above 32 bits are reported with the engine's invalid-argument status text.
    if (requiredFrames > std::numeric_limits<std::uint32_t>::max())
    {
        // The engine addresses frames with 32 bits.
        result.reason = statusReason(EngineStatus::invalidArgument);
        return result;
    }
    const auto number = resolveLoopNumber(loopNumber, result.reason);
    if (!number)
        return result;
    if (!sessionFitsChunk(requiredFrames, invalidVoiceHandle))
    {
        // The host keeps a session in one chunk of at most 2 GiB: a loop
        // that could never be saved is refused now, not at the next save.
        result.reason = "session-too-large-to-save";
        return result;
    }
    // Memory committed now gets zeroed buffers. Otherwise the silence is committed later.
    auto entry = allocateLoopEntry(requiredFrames, result.reason,
                                   memory == LoopMemory::committedNow ? LoopBufferFill::zeroed
                                                                      : LoopBufferFill::zeroedCommittedLater);
    if (entry == nullptr)
        return result;
    return addLoopOver(std::move(entry), windowLengthSeconds, windowStartSeconds, *number);
}

LoopOperationResult VeskProcessor::addLoopOver(std::unique_ptr<LoopEntry> entry,
                                               std::optional<double> windowLengthSeconds,
                                               std::optional<double> windowStartSeconds, int number)
{
    LoopOperationResult result;
    const auto created = createEngineVoice(*entry, windowLengthSeconds, windowStartSeconds);
    if (!created.ok())
    {
        result.reason = statusReason(created.status);
        return result;
    }
    registerLoop(std::move(entry), created.value, number);
    result.voice = created.value;
    result.ok = true;
    return result;
}

LoopOperationResult VeskProcessor::addEmptyLoop()
{
    if (!engineReady)
        return {invalidVoiceHandle, false, "engine-not-ready"};
    // The buffer is 80 s long with a 60 s window starting at 10 s. At 48000 Hz that is 3,840,000
    // frames, with the window from 480,000 to 3,360,000.
    const double sr = configuredSampleRate > 0.0 ? configuredSampleRate : engineSampleRate;
    const auto frames = static_cast<std::uint64_t>(std::max(1.0, (60.0 + 20.0) * sr));
    ScopedSuspend suspend(*this);
    auto result = addLoop(frames, 60.0, 10.0, std::nullopt);
    // State is published whether or not the add succeeded.
    applyAndPublish();
    return result;
}

bool VeskProcessor::deleteLoop(VoiceHandle voice)
{
    if (!engineReady || loops.find(voice) == nullptr)
        return false;
    ScopedSuspend suspend(*this);
    const bool destroyed = destroyAndUnlistLoop(voice);
    // Input routes are rebuilt only when a loop actually went away.
    if (destroyed)
        rebuildInputRoutes();
    applyAndPublish();
    return destroyed;
}

bool VeskProcessor::destroyAndUnlistLoop(VoiceHandle voice)
{
    // If the engine refuses, the loop stays listed and its state is kept.
    if (engine.destroyLoop(voice) != EngineStatus::ok)
        return false;
    forgetLoop(voice);
    loops.remove(voice);
    loops.publishVoiceList();
    afterLoopListChange();
    return true;
}

std::vector<std::unique_ptr<LoopEntry>> VeskProcessor::removeAllLoopsSuspended()
{
    // Arms and any record chain are ended before the voices are destroyed. Each destroyLoop result
    // is ignored and every entry is taken out regardless.
    cancelRecordArms(RecordArmKind::single);
    cancelRecordArms(RecordArmKind::chainStart);
    recordControl.endChain();
    const VoiceList voices = loops.voices();
    // The caller owns the returned entries and with them their audio buffers.
    std::vector<std::unique_ptr<LoopEntry>> removed;
    removed.reserve(voices.size());
    for (const VoiceHandle voice : voices)
    {
        engine.destroyLoop(voice);
        forgetLoop(voice);
        removed.push_back(loops.take(voice));
    }
    {
        // The applied map is cleared wholesale after the per-voice forgets.
        std::lock_guard guard(appliedLock);
        loopSettingsByVoice.clear();
    }
    loops.publishVoiceList();
    afterLoopListChange();
    return removed;
}

// Duplicate ------------------------------------------------------------------

void VeskProcessor::releaseInBackground(std::vector<std::unique_ptr<LoopEntry>>& entries) noexcept
{
    // Buffers go to PageCommitter for later release. Null entries are skipped, and the vector is
    // left empty.
    for (auto& entry : entries)
    {
        if (entry == nullptr)
            continue;
        PageCommitter::instance().releaseLater(std::move(entry->audioLeft));
        PageCommitter::instance().releaseLater(std::move(entry->audioRight));
    }
    entries.clear();
}

LoopOperationResult VeskProcessor::duplicateLoop(VoiceHandle source)
{
    LoopOperationResult result;
    if (!engineReady)
        return result;
    ScopedSuspend suspend(*this);
    const LoopEntry* sourceEntry = loops.find(source);
    // A missing source counts as n = 0.
    const std::size_t n = sourceEntry != nullptr
                              ? std::min(sourceEntry->audioLeft.size(), sourceEntry->audioRight.size())
                              : 0;
    if (n == 0)
    {
        applyAndPublish();
        return result;
    }
    // The source audio is copied before addLoop changes the list. sourceEntry is not used after
    // that call.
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
        settings = withoutLfos(applied->settings);

    const double host = hostOrDefaultRate();
    const VoiceStatus status = engine.getVoiceStatus(source);
    const bool statusKnown = status.status == EngineStatus::ok;
    double bufferRate = host;
    double sourceRate = host;
    double base = 1.0;
    if (statusKnown)
    {
        // The buffer rate is derived from the allocation: 3,840,000 frames over 80 s give 48,000
        // Hz. With a rate ratio of 0.91875 the source rate becomes 44,100 Hz, and the UI playback
        // rate is the active rate divided by that ratio.
        bufferRate = status.allocatedSeconds > 0.0 ? static_cast<double>(n) / status.allocatedSeconds : host;
        base = std::max(status.rateRatio, 0.000001);
        settings.playbackRate = status.rate / base;
        sourceRate = base * bufferRate;
    }

    bool applied = false;
    const auto window = engine.getLoopWindow(source);
    // Times are converted to frames and clamped to the range 0 to n.
    auto frameAt = [&](double seconds) {
        return static_cast<std::int64_t>(std::clamp(std::round(seconds * bufferRate), 0.0, static_cast<double>(n)));
    };
    if (statusKnown && window.ok())
    {
        const auto recordedStart = frameAt(status.spanStartSeconds);
        const auto recordedEnd = frameAt(status.spanEndSeconds);
        const auto windowStart = frameAt(window.value.startSeconds);
        const auto windowEnd = frameAt(window.value.endSeconds);
        // The region path is used only when the window lies inside a non-empty recorded span. For
        // example, a recording from 480,000 to 3,360,000 with a window from 960,000 to 1,440,000
        // gives a 2,880,000-frame dump looping from 480,000 to 960,000.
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
    // If the region path fails, the whole buffer is loaded instead and the source's window is
    // applied with mode 3.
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

    // Only a successful copy is synced to the pipeline, routed, and started playing or recording
    // the way the source was.
    if (applied)
    {
        if (const auto current = appliedSettings(copy))
            pipeline.setLoopSettings(copy, withoutLfos(current->settings));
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
    // When something fails, the copy stays listed and its handle is still returned, with ok false.
    return {copy, applied, applied ? std::string{} : std::string("duplicate-failed")};
}

// Import ---------------------------------------------------------------------

LoopOperationResult VeskProcessor::importAudioFile(const juce::File& file, VoiceHandle target,
                                                   const LoopSettings* settings)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The file size is passed on for the header plausibility check. The reader path passes none
    // and skips that check.
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {invalidVoiceHandle, false, "Unsupported or unreadable audio file"};
    return importDecoded(*reader, target, settings, file.getSize());
}

LoopOperationResult VeskProcessor::importAudioReader(juce::AudioFormatReader& reader, VoiceHandle target,
                                                     const LoopSettings* settings)
{
    return importDecoded(reader, target, settings, std::nullopt);
}

namespace
{

/// The most frames a compressed file may claim per byte it holds. FLAC
/// packs the most into a byte: digital silence as two constant subframes per
/// 4096-frame block, about 15 bytes with the frame header and checksum, some
/// 270 frames a byte; MP3 and Ogg Vorbis stay far below that. 4096 leaves a
/// wide margin and still keeps a file of a few kilobytes from claiming hours.
constexpr std::int64_t maxFramesPerCompressedByte = 4096;

/// Whether a file of `fileBytes` can hold the frames its header claims: WAV
/// and AIFF store every frame in full; compressed formats are bounded by
/// the best compression they can reach.
bool headerFitsFile(const juce::AudioFormatReader& reader, std::int64_t frames, std::int64_t fileBytes)
{
    // WAV and AIFF store frames at channels × bytes per sample, so stereo 16-bit uses 4 bytes a
    // frame and a 10,000,000-byte file allows 2,500,000 frames. A 10,000-byte compressed file
    // allows up to 40,964,095 frames.
    const juce::String format = reader.getFormatName();
    if (format != "WAV file" && format != "AIFF file")
        return frames / maxFramesPerCompressedByte <= fileBytes;
    const auto bytesPerFrame = static_cast<std::int64_t>(std::max(1u, reader.numChannels)) *
                               std::max<std::int64_t>(1, reader.bitsPerSample / 8);
    return frames <= fileBytes / bytesPerFrame;
}

} // namespace

LoopOperationResult VeskProcessor::importDecoded(juce::AudioFormatReader& reader, VoiceHandle target,
                                                 const LoopSettings* settings, std::optional<std::int64_t> fileBytes)
{
    if (!engineReady)
        return {invalidVoiceHandle, false, "Engine loop is not ready"};
    if (loops.find(target) == nullptr)
        return {invalidVoiceHandle, false, "Selected loop is no longer active"};
    const VoiceStatus before = engine.getVoiceStatus(target);
    // Playback state is captured before anything changes, so it can be restored after the import.
    const bool wasPlaying = before.status == EngineStatus::ok && before.playing != 0;

    // Everything that can fail or allocate happens before the target loop is
    // touched: the length against the loop limit and the file's size, then
    // the new buffers, decoded straight into them.
    const juce::int64 length = reader.lengthInSamples;
    if (length < 1 || length > std::numeric_limits<std::int32_t>::max())
        return {invalidVoiceHandle, false, "Audio file length is out of supported range"};
    const double sr = hostOrDefaultRate();
    // Ten seconds of padding go on each side. At 48000 Hz, 1,000,000 frames become 480,000 +
    // 1,000,000 + 480,000 = 1,960,000.
    const auto pad = static_cast<std::uint64_t>(std::max(1LL, std::llround(10.0 * sr)));
    const auto total = static_cast<std::uint64_t>(length) + 2 * pad;
    if (total >= (std::uint64_t{1} << 32))
        return {invalidVoiceHandle, false, "Imported audio is too long for padded allocation"};
    // The target is passed as the replaced loop, so its current frames are not counted against the
    // limit.
    if (!sessionFitsChunk(total, target))
    {
        logLine("[drop] import refused: " + juce::String(static_cast<juce::int64>(total)) +
                " frames would make the session too large to save in the host's 2 GiB chunk");
        return {invalidVoiceHandle, false, "Imported audio is too long for padded allocation"};
    }
    if (fileBytes && !headerFitsFile(reader, length, *fileBytes))
    {
        logLine("[drop] import refused: the header claims " + juce::String(length) + " frames, the file holds " +
                juce::String(*fileBytes) + " bytes");
        return {invalidVoiceHandle, false, "Failed to decode audio file"};
    }

    std::string allocationReason;
    auto fresh = allocateLoopEntry(total, allocationReason);
    if (fresh == nullptr)
    {
        logLine("[drop] import refused: " + juce::String(allocationReason) + " for " + juce::String(total) +
                " frames (" + juce::String(static_cast<juce::int64>(total * 2 * sizeof(double))) + " bytes)");
        return {invalidVoiceHandle, false, "Failed to recreate loop buffer for imported audio"};
    }
    // Decoding writes only the frames after the leading pad and happens before audio is suspended.
    if (!decodeInto(reader, length, pad, *fresh))
        return {invalidVoiceHandle, false, "Failed to decode audio file"};

    ScopedSuspend suspend(*this);
    VoiceHandle voice = target;
    LoopEntry* entry = loops.find(voice);
    // If the target's buffers already have exactly the padded size, the voice is kept. Otherwise
    // replaceLoopBuffers moves the fresh entry into the list, leaving fresh null.
    if (entry->audioLeft.size() != total || entry->audioRight.size() != total)
    {
        const auto replaced = replaceLoopBuffers(voice, fresh, static_cast<double>(length) / sr);
        if (!replaced.ok)
        {
            applyAndPublish();
            return replaced;
        }
        voice = replaced.voice;
        entry = loops.find(voice);
    }

    // A loop that kept its voice takes the decoded audio; a new voice plays
    // its own buffers, which hold it already.
    const LoopEntry& decoded = fresh != nullptr ? *fresh : *entry;
    const AudioSource audio{decoded.audioLeft.data(), decoded.audioRight.data(), static_cast<std::uint32_t>(total),
                            reader.sampleRate};
    if (const auto loaded = engine.loadAudio(voice, audio); loaded != EngineStatus::ok)
    {
        applyAndPublish();
        return {voice, false, "Engine rejected imported audio (status code " + std::to_string(statusCode(loaded)) + ")"};
    }
    // The given settings are applied without a window move. The window is then set separately to
    // the decoded region between the pads.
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

bool VeskProcessor::decodeInto(juce::AudioFormatReader& reader, std::int64_t length, std::uint64_t pad,
                               LoopEntry& entry)
{
    // In slices, so decoding needs no second copy of the whole file.
    constexpr int sliceFrames = 1 << 16;
    // Mono files are written into both channels. Writes start at the pad offset, and 150,000
    // frames are read as slices of 65,536, 65,536 and 18,928.
    const int channels = std::max(1, static_cast<int>(reader.numChannels));
    juce::AudioBuffer<float> slice;
    try
    {
        slice.setSize(channels, sliceFrames);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (std::int64_t done = 0; done < length;)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(sliceFrames, length - done));
        // A failed read aborts the import. Samples already written stay in the fresh buffers,
        // which the caller then drops.
        if (!reader.read(&slice, 0, n, done, true, true))
            return false;
        const float* left = slice.getReadPointer(0);
        const float* right = slice.getReadPointer(channels >= 2 ? 1 : 0);
        double* outLeft = entry.audioLeft.data() + pad + static_cast<std::uint64_t>(done);
        double* outRight = entry.audioRight.data() + pad + static_cast<std::uint64_t>(done);
        for (int i = 0; i < n; ++i)
        {
            outLeft[i] = left[i];
            outRight[i] = right[i];
        }
        done += n;
    }
    return true;
}

LoopOperationResult VeskProcessor::replaceLoopBuffers(VoiceHandle old, std::unique_ptr<LoopEntry>& fresh,
                                                      double windowLengthSeconds)
{
    // The old loop stays whole until its replacement exists. With a free
    // engine slot the new voice is created first; with all slots in use the
    // old voice goes first and, should the new one still fail, comes back
    // over its own buffers with its window, recorded region and settings.
    const int number = loops.find(old)->loopNumber;
    const auto window = engine.getLoopWindow(old);
    const VoiceStatus status = engine.getVoiceStatus(old);
    const auto applied = appliedSettings(old);

    auto created = createEngineVoice(*fresh, windowLengthSeconds, 10.0);
    bool oldDestroyed = false;
    // Only a capacity failure causes the old voice to be destroyed first.
    if (!created.ok() && created.status == EngineStatus::capacityExceeded)
    {
        if (engine.destroyLoop(old) != EngineStatus::ok)
            return {invalidVoiceHandle, false, "Failed to resize target loop"};
        oldDestroyed = true;
        created = createEngineVoice(*fresh, windowLengthSeconds, 10.0);
    }
    if (!created.ok())
    {
        if (oldDestroyed && !bringBackLoop(old, window.value, status, applied))
            logLine("[drop] import failed and the old loop could not be restored");
        return {invalidVoiceHandle, false, "Failed to recreate loop buffer for imported audio"};
    }
    // If the old voice will not go, the new voice is destroyed again and fresh stays with the
    // caller.
    if (!oldDestroyed && engine.destroyLoop(old) != EngineStatus::ok)
    {
        engine.destroyLoop(created.value);
        return {invalidVoiceHandle, false, "Failed to resize target loop"};
    }
    // The new voice takes over the old loop number.
    forgetLoop(old);
    loops.remove(old);
    registerLoop(std::move(fresh), created.value, number);
    return {created.value, true, {}};
}

bool VeskProcessor::bringBackLoop(VoiceHandle old, LoopWindowSeconds window, const VoiceStatus& status,
                                  const std::optional<AppliedLoopSettings>& applied)
{
    LoopEntry* entry = loops.find(old);
    const double sr = hostOrDefaultRate();
    const auto back = createEngineVoice(*entry, window.endSeconds - window.startSeconds, window.startSeconds);
    if (!back.ok())
        return false;
    // The clamps keep each range non-empty and nested: recorded start in 0 to frames−1, recorded
    // end after it, window start inside the recording, and window end after the window start.
    const auto frames = static_cast<std::uint32_t>(std::min(entry->audioLeft.size(), entry->audioRight.size()));
    auto frameAt = [&](double seconds, std::uint32_t lo, std::uint32_t hi) {
        return static_cast<std::uint32_t>(std::clamp(std::round(seconds * sr), static_cast<double>(lo),
                                                     static_cast<double>(hi)));
    };
    LoopDump dump;
    dump.left = entry->audioLeft.data();
    dump.right = entry->audioRight.data();
    dump.frames = frames;
    dump.recordedStartFrame = frameAt(status.spanStartSeconds, 0, frames - 1);
    dump.recordedEndFrame = frameAt(status.spanEndSeconds, dump.recordedStartFrame + 1, frames);
    dump.loopStartFrame = frameAt(window.startSeconds, dump.recordedStartFrame, dump.recordedEndFrame - 1);
    dump.loopEndFrame = frameAt(window.endSeconds, dump.loopStartFrame + 1, dump.recordedEndFrame);
    dump.sampleRateHz = static_cast<std::uint32_t>(std::lround(sr));
    // The source rate is the host rate times the old voice's rate ratio.
    dump.sourceSampleRateHz = static_cast<std::uint32_t>(std::lround(sr * status.rateRatio));
    engine.restoreDump(back.value, dump);
    // The entry is re-registered under its own number with the new voice, and its applied settings
    // are restored on top.
    auto taken = loops.take(old);
    const int number = taken->loopNumber;
    forgetLoop(old);
    registerLoop(std::move(taken), back.value, number);
    if (applied)
    {
        storeApplied(back.value, *applied);
        applyLoopSettings(back.value, applied->settings, 0, true);
        pipeline.setLoopSettings(back.value, withoutLfos(applied->settings));
    }
    if (status.playing != 0)
        engine.transport(back.value, static_cast<int>(TransportAction::play));
    return true;
}

bool VeskProcessor::applyWindowAlone(VoiceHandle voice, double startSeconds, double lengthSeconds)
{
    // All other applied settings are kept. Only the window changes, with mode 3.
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
    // The returned entries are freed at the end of this statement, under the suspension.
    removeAllLoopsSuspended();

    const double sr = hostOrDefaultRate();
    logLine("[presets][debug] replaceLoopsFromPreset begin requestedLoops=" + juce::String(preset.size()) +
            " sampleRate=" + fixed(sr, 3) + " minAllocationSeconds=" + fixed(1.0 / std::max(sr, 1.0), 9) +
            " engineConfiguredSampleRate=" + fixed(configuredSampleRate, 3));

    juce::StringArray lines;
    for (std::size_t i = 0; i < preset.size(); ++i)
    {
        const PresetLoop& loop = preset[i];
        // Each allocation is at least one sample and at most 2^32−1 frames, and NaN becomes one
        // frame. For example, 2.5 s at 48000 Hz is 120,000 frames.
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
        // A loop whose settings fail is destroyed and unlisted again, so only fully set-up loops
        // remain.
        if (!applyLoopSettings(added.voice, loop.settings, 3, true, &debug))
        {
            lines.add("loop[" + index + "]: apply failed (" + juce::String(debug) + ")");
            destroyAndUnlistLoop(added.voice);
            continue;
        }
        if (const auto applied = appliedSettings(added.voice))
            pipeline.setLoopSettings(added.voice, withoutLfos(applied->settings));
    }
    rebuildInputRoutes();
    applyAndPublish();
    // The report is "ok" or one line per failed loop. The function returns true only when every
    // loop succeeded.
    if (report != nullptr)
        *report = lines.isEmpty() ? "ok" : lines.joinIntoString("\n").toStdString();
    return lines.isEmpty();
}

} // namespace vesk
