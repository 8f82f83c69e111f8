// VeskProcessor: the host state chunk. Saving writes the settings text, the
// grid pattern text and every loop's audio; restoring replaces every loop.
// Decoding is all-or-nothing: a bad chunk leaves the instance untouched.
#include "VeskProcessor.h"

#include "ArchiveLoop.h"
#include "BufferResampler.h"
#include "PageCommitter.h"
#include "ProcessorLog.h"
#include "ScopedSuspend.h"
#include "StateChunkCodec.h"
#include "SoundingRanges.h"
#include "SplitAcrossTwoThreads.h"
#include "StateChunkSamples.h"
#include "StateJson.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace vesk
{

namespace
{

void saveLine(const juce::String& text)
{
    logLine("[save] " + text);
}

std::int64_t framesAt(double seconds, double rate, std::int64_t lo, std::int64_t hi)
{
    if (!std::isfinite(seconds) || !(rate > 0.0) || hi < lo)
        return lo;
    const double frames = std::round(seconds * rate);
    return static_cast<std::int64_t>(
        std::clamp(frames, static_cast<double>(lo), static_cast<double>(hi)));
}

} // namespace

bool VeskProcessor::encodeState(juce::MemoryBlock& destination)
{
    // Every save carries the global settings in effect: the remembered
    // applied values, overridden by whatever the published record holds.
    PublishedControlState saved = *pipeline.published();
    GlobalSettings globalsInEffect = getGlobals();
    globalsInEffect.mergeFrom(saved.globals);
    globalsInEffect.lfos = saved.globals.lfos;
    saved.globals = globalsInEffect;
    HostParameterValues hostValues{};
    for (int i = 0; i < hostParameterCount; ++i)
        hostValues[static_cast<std::size_t>(i)] = getHostParameterValue(i);
    const juce::String stateJson = buildStateJson(saved, loops.refs(), hostValues);
    if (stateJson.isEmpty())
        return false;
    const std::string stateText = stateJson.toStdString();
    const std::string patternText = grid.exportPatterns();

    const double rate = hostOrDefaultRate();
    if (!std::isfinite(rate))
        return false;
    std::vector<LoopDumpSource> sources;
    sources.reserve(loops.size());
    // Only the frames that sound are stored: everything outside the engine's
    // touched range is silence, and inside it silent stretches are skipped.
    std::vector<std::vector<FrameRange>> stored(loops.size());
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const LoopEntry& entry = loops[i];
        const std::size_t frames = std::min(entry.audioLeft.size(), entry.audioRight.size());
        if (frames == 0 || frames > 4294967295u)
            return false;
        const auto window = engine.getLoopWindow(entry.voice);
        const VoiceStatus status = engine.getVoiceStatus(entry.voice);
        const auto buffer = engine.getBufferEntry(entry.voice);
        if (!window.ok() || status.status != EngineStatus::ok || !buffer.ok())
            return false;

        LoopDumpHeader h;
        const auto f = static_cast<std::int64_t>(frames);
        h.frameCount = f;
        h.sampleRate = std::max<std::int64_t>(1, std::llround(rate));
        const double source = rate * status.rateRatio;
        h.sourceSampleRate =
            (source > 0.0 && std::isfinite(source)) ? std::llround(source) : h.sampleRate;
        h.recordedStartFrame = framesAt(status.spanStartSeconds, rate, 0, f - 1);
        h.recordedEndFrame = framesAt(status.spanEndSeconds, rate, h.recordedStartFrame + 1, f);
        h.loopStartFrame =
            framesAt(window.value.startSeconds, rate, h.recordedStartFrame, h.recordedEndFrame - 1);
        h.loopEndFrame =
            framesAt(window.value.endSeconds, rate, h.loopStartFrame + 1, h.recordedEndFrame);
        h.loopNumber = entry.loopNumber;
        h.playing = status.playing != 0 ? 1 : 0;
        stored[i] = findSoundingRanges(entry.audioLeft.data(), entry.audioRight.data(), frames,
                                       buffer.value.touchedStart, buffer.value.touchedEnd);
        sources.push_back({h, entry.audioLeft.data(), entry.audioRight.data(), stored[i]});
    }

    const auto size = encodedStateChunkSize(stateText, patternText, sources);
    if (!size || *size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    {
        // Loop creation and import refuse audio that would not fit, so only
        // a session built some other way can get here; say so plainly.
        saveLine("get_state too_large loops=" + juce::String(static_cast<int>(loops.size())) +
                 " limit_bytes=" + juce::String(std::numeric_limits<int>::max()));
        return false;
    }
    destination.setSize(*size, false);
    return encodeStateChunk(
        stateText, patternText, sources,
        {static_cast<std::uint8_t*>(destination.getData()), destination.getSize()});
}

void VeskProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    saveLine("get_state begin loops=" + juce::String(static_cast<int>(loops.size())));
    // Hosts autosave every few minutes: a save never interrupts audio. The
    // loops are copied while they play (see encodeStateChunk).
    publishForSave();
    if (encodeState(destData))
    {
        saveLine("get_state ok bytes=" +
                 juce::String(static_cast<juce::int64>(destData.getSize())));
        return;
    }
    destData.reset();
    saveLine("get_state failed");
    logLine("[VESK] V2 state chunk encode failed.");
}

void VeskProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    saveLine("set_state begin bytes=" + juce::String(sizeInBytes));
    startupPresetPending = false;
    saveLine("set_state startup_preset_auto_apply=0");
    // A restored session brings its own loops: no greeting on top of it.
    firstRunLoop.reset();
    // Decoding and allocating run while audio plays on; restoreState
    // suspends audio only for the final swap. The chunk is read in place:
    // the host's bytes stay valid for this call, and the samples go from
    // them straight into the new loops' buffers.

    std::optional<StateChunkView> decoded;
    std::string why;
    if (data != nullptr && sizeInBytes > 0)
    {
        try
        {
            decoded = viewStateChunk(
                {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(sizeInBytes)});
        }
        catch (const std::bad_alloc&)
        {
            // Only the small table of loops is allocated here.
            decoded.reset();
            why = "out of memory decoding " + std::to_string(sizeInBytes) + " bytes";
        }
    }
    if (!decoded)
    {
        saveLine("set_state decode_failed");
        saveLine("set_state apply_failed");
        if (!why.empty())
            saveLine("set_state kept_current_session reason=" + juce::String(why));
        logLine("[VESK] V2 state restore failed.");
        publishForSave();
        return;
    }
    saveLine("set_state decoded loops=" + juce::String(static_cast<int>(decoded->loops.size())));
    if (restoreState(*decoded, why))
    {
        saveLine("set_state apply_ok loops=" + juce::String(static_cast<int>(loops.size())));
    }
    else
    {
        saveLine("set_state apply_failed");
        saveLine("set_state kept_current_session reason=" + juce::String(why));
        logLine("[VESK] V2 state restore failed.");
        publishForSave();
    }
}

void VeskProcessor::publishForSave()
{
    using namespace std::chrono;
    const auto self = std::this_thread::get_id();
    const auto audio = audioThreadId.load(std::memory_order_acquire);
    const auto sinceLastBlock =
        steady_clock::now().time_since_epoch() - steady_clock::duration(lastBlockTicks.load());
    const bool audioRuns =
        audio != std::thread::id{} && audio != self && sinceLastBlock < milliseconds(200);
    if (audioRuns)
    {
        // The next block applies what is pending and publishes at once.
        const std::uint64_t request = saveRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
        const auto deadline = steady_clock::now() + milliseconds(250);
        while (saveRequestsServed.load(std::memory_order_acquire) < request &&
               steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        if (saveRequestsServed.load(std::memory_order_acquire) >= request)
            return;
    }
    // No audio is flowing (or it stalled): suspending interrupts nothing.
    ScopedSuspend suspend(*this);
    applyAndPublish();
}

void VeskProcessor::restoreHostParameterValues(
    const std::array<std::optional<float>, hostParameterCount>& values)
{
    for (int i = 0; i < hostParameterCount; ++i)
    {
        const auto& value = values[static_cast<std::size_t>(i)];
        auto* parameter = hostParameters[static_cast<std::size_t>(i)];
        // A value equal to the current one is left alone: a parameter still
        // at its default keeps it exactly (defaults need not lie on the
        // parameter's step grid, or even in its range).
        if (value && parameter != nullptr && *value != parameter->get())
            parameter->setValueNotifyingHost(parameter->convertTo0to1(*value));
    }
    // The restored values belong to the restored active loop: they are the
    // sync baseline, not a change to apply on top of the restored settings.
    takeHostBaseline();
}

bool VeskProcessor::restoreState(const StateChunkView& chunk, std::string& why)
{
    // Silent pages of the new loops are committed once the restore is done,
    // not while it allocates and fills.
    const PageCommitter::Hold holdCommits(PageCommitter::instance());
    if (!engineReady)
    {
        why = "engine-not-ready";
        return false;
    }

    // All or nothing: every loop's buffers are allocated and filled before
    // the current loops are touched, so running out of memory leaves the
    // session as it was.
    struct PreparedLoop
    {
        std::unique_ptr<LoopEntry> entry;
        LoopDump positions; ///< buffers filled in once the entry is filed
        std::optional<int> wantedNumber;
        bool playing = false;
    };
    std::vector<PreparedLoop> prepared;
    // Each dump's buffers at the rate the loops will play at, allocated and
    // filled, or why they could not be.
    struct FilledDump
    {
        std::unique_ptr<LoopEntry> entry;
        double ratio = 1.0; ///< frames at the playing rate per frame of the dump
        std::size_t touchedStart = 0;
        std::size_t touchedEnd = 0;
    };
    std::vector<FilledDump> filled;
    std::vector<std::string> fillReasons;
    std::vector<char> fillFailed;
    try
    {
        prepared.reserve(chunk.loops.size());
        filled.resize(chunk.loops.size());
        fillReasons.resize(chunk.loops.size());
        fillFailed.resize(chunk.loops.size(), 0);
    }
    catch (const std::bad_alloc&)
    {
        why = "buffer-allocation-bad_alloc";
        return false;
    }

    // The rate the loops will play at: the host's once it has prepared us;
    // before that, the rate a version 4 session was saved at, which the
    // engine takes on (the host's prepare then converts nothing when it
    // plays at that rate). Versions 2 and 3 recorded one frame per host
    // sample whatever rate they name, and keep doing so.
    double playRate = configuredSampleRate;
    if (chunk.version >= 4 && !chunk.loops.empty() && !(hostSampleRate.load() > 0.0))
        playRate = static_cast<double>(std::max<std::int64_t>(1, chunk.loops.front().header.sampleRate));
    const auto dumpRate = [&](const LoopDumpHeader& h)
    { return chunk.version >= 4 ? static_cast<double>(std::max<std::int64_t>(1, h.sampleRate)) : playRate; };

    // A version 4 dump names its allocation without storing it: a few bytes
    // can ask for gigabytes. No session larger than loop creation allows
    // (the allocations of a session that a chunk can hold) is restored.
    {
        std::uint64_t totalFrames = 0;
        for (const LoopDumpView& dump : chunk.loops)
            totalFrames += static_cast<std::uint64_t>(
                std::max(0.0, std::round(static_cast<double>(dump.header.frameCount) * playRate /
                                         dumpRate(dump.header))));
        if (!framesFitChunk(totalFrames, chunk.loops.size()))
        {
            why = "session-too-large frames=" + std::to_string(totalFrames);
            return false;
        }
    }
    constexpr std::uint64_t largestLoopFrames = std::numeric_limits<std::uint32_t>::max();
    // Filling fresh buffers is most of a restore (the system zeroes each
    // page on its first write, then the samples go in); the dumps are
    // independent, so two threads share them.
    const bool allFilled = splitAcrossTwoThreads(
        chunk.loops.size(),
        [&](std::size_t index)
        {
            try
            {
                const LoopDumpView& dump = chunk.loops[index];
                if (dump.header.frameCount <= 0)
                    return true;
                const double rate = dumpRate(dump.header);
                const bool convert = std::abs(rate - playRate) > 0.01;
                FilledDump& out = filled[index];
                out.ratio = convert ? playRate / rate : 1.0;
                const double scaled =
                    std::round(static_cast<double>(dump.header.frameCount) * out.ratio);
                const auto frames = static_cast<std::uint64_t>(std::max(1.0, scaled));
                // A dump stored whole overwrites every frame; one stored in
                // ranges starts from silence that costs nothing to write.
                const bool whole = !convert && dump.ranges.size() == 1 && dump.ranges[0].start == 0 &&
                                   static_cast<std::uint64_t>(dump.ranges[0].count) == frames;
                std::string reason;
                auto entry = frames <= largestLoopFrames
                                 ? allocateLoopEntry(frames, reason,
                                                     whole ? LoopBufferFill::overwrittenByCaller
                                                           : LoopBufferFill::zeroedCommittedLater)
                                 : nullptr;
                if (entry == nullptr)
                {
                    fillReasons[index] = std::move(reason);
                    fillFailed[index] = 1;
                    return false;
                }
                out.touchedStart = frames;
                out.touchedEnd = 0;
                std::optional<BufferResampler> resampler;
                if (convert)
                    resampler.emplace(rate, playRate);
                std::vector<double> sourceLeft, sourceRight;
                for (const StoredRangeView& range : dump.ranges)
                {
                    const auto start = static_cast<std::size_t>(range.start);
                    const auto count = static_cast<std::size_t>(range.count);
                    if (!resampler)
                    {
                        convertDumpSamples(range.samples, count, entry->audioLeft.data() + start,
                                           entry->audioRight.data() + start);
                        out.touchedStart = std::min(out.touchedStart, start);
                        out.touchedEnd = std::max(out.touchedEnd, start + count);
                        continue;
                    }
                    // Saved at another rate: the range is converted once.
                    sourceLeft.resize(count);
                    sourceRight.resize(count);
                    convertDumpSamples(range.samples, count, sourceLeft.data(), sourceRight.data());
                    const auto span = resampler->outputSpanOf(start, start + count, frames);
                    resampler->process(sourceLeft.data(), sourceRight.data(), start, count,
                                       entry->audioLeft.data(), entry->audioRight.data(), span.first,
                                       span.end);
                    if (span.first < span.end)
                    {
                        out.touchedStart = std::min(out.touchedStart, span.first);
                        out.touchedEnd = std::max(out.touchedEnd, span.end);
                    }
                }
                out.entry = std::move(entry);
                return true;
            }
            catch (...)
            {
                fillFailed[index] = 1; // out of memory even for the reason's text
                return false;
            }
        });
    if (!allFilled)
    {
        // The first dump that failed: every dump before it was filled.
        for (std::size_t index = 0; index < chunk.loops.size(); ++index)
        {
            if (fillFailed[index] == 0)
                continue;
            const auto frames = static_cast<std::uint64_t>(chunk.loops[index].header.frameCount);
            const std::string reason = !fillReasons[index].empty() ? fillReasons[index]
                                       : frames > largestLoopFrames
                                           ? std::string("frame-count-too-large")
                                           : std::string("buffer-allocation-bad_alloc");
            why = reason + " dump=" + std::to_string(index) + " frames=" +
                  std::to_string(frames) + " bytes=" + std::to_string(frames * 2 * sizeof(double));
            break;
        }
        return false;
    }
    for (std::size_t index = 0; index < chunk.loops.size(); ++index)
    {
        FilledDump& dump = filled[index];
        if (dump.entry == nullptr)
            continue;
        const LoopDumpHeader& h = chunk.loops[index].header;
        const auto frames = static_cast<std::int64_t>(
            std::min(dump.entry->audioLeft.size(), dump.entry->audioRight.size()));
        const auto scaled = [&](std::int64_t frame)
        {
            return dump.ratio == 1.0
                       ? frame
                       : static_cast<std::int64_t>(std::llround(static_cast<double>(frame) * dump.ratio));
        };

        // Sanitise the positions so the engine sees a consistent dump.
        const DumpPositions positions =
            sanitiseDumpPositions(frames, scaled(h.loopStartFrame), scaled(h.loopEndFrame),
                                  scaled(h.recordedStartFrame), scaled(h.recordedEndFrame));
        PreparedLoop loop;
        loop.positions.frames = static_cast<std::uint32_t>(frames);
        loop.positions.loopStartFrame = positions.loopStartFrame;
        loop.positions.loopEndFrame = positions.loopEndFrame;
        loop.positions.recordedStartFrame = positions.recordedStartFrame;
        loop.positions.recordedEndFrame = positions.recordedEndFrame;
        // The engine plays the material at source rate / engine rate: keep
        // the material's rate relative to the dump's own.
        const double sourceRatio =
            static_cast<double>(std::max<std::int64_t>(1, h.sourceSampleRate)) /
            static_cast<double>(std::max<std::int64_t>(1, h.sampleRate));
        loop.positions.sampleRateHz = static_cast<std::uint32_t>(std::max(1.0, std::round(playRate)));
        loop.positions.sourceSampleRateHz =
            static_cast<std::uint32_t>(std::clamp(std::round(playRate * sourceRatio), 1.0, 2147483647.0));
        // Sound lies only where the ranges were put (the decoder checked them).
        loop.positions.touchedKnown = true;
        if (dump.touchedStart < dump.touchedEnd)
        {
            loop.positions.touchedStartFrame = static_cast<std::uint32_t>(dump.touchedStart);
            loop.positions.touchedEndFrame = static_cast<std::uint32_t>(dump.touchedEnd);
        }
        if (h.loopNumber >= 1 && h.loopNumber <= LoopList::maxLoops)
            loop.wantedNumber = static_cast<int>(h.loopNumber);
        loop.playing = h.playing == 1;
        loop.entry = std::move(dump.entry);
        prepared.push_back(std::move(loop));
    }

    const auto text =
        juce::String::fromUTF8(chunk.stateJson.data(), static_cast<int>(chunk.stateJson.size()));
    const auto hostValues = readHostParameterValues(text);

    // The swap, the only part with audio suspended: nothing in it allocates
    // loop audio, and the old loops' buffers are freed after audio resumes.
    std::vector<std::unique_ptr<LoopEntry>> previous;
    {
        ScopedSuspend suspend(*this);
        previous = removeAllLoopsSuspended();
        if (std::abs(playRate - configuredSampleRate) > 0.01)
        {
            // Not prepared yet: the engine takes on the session's rate while
            // it holds no loop, so nothing is converted twice.
            if (engine.changeSampleRate(playRate, {}) == EngineStatus::ok)
            {
                configuredSampleRate = playRate;
                applyGlobalSettingsToEngine(getGlobals());
            }
        }
        std::vector<std::pair<VoiceHandle, bool>> restored;
        restored.reserve(prepared.size());
        for (PreparedLoop& loop : prepared)
        {
            std::string reason;
            auto number = resolveLoopNumber(loop.wantedNumber, reason);
            if (!number && loop.wantedNumber)
                number = resolveLoopNumber(std::nullopt, reason);
            if (!number)
                continue;
            LoopEntry& entry = *loop.entry;
            const auto added =
                addLoopOver(std::move(loop.entry), std::nullopt, std::nullopt, *number);
            if (!added.ok)
                continue;
            LoopDump restore = loop.positions;
            restore.left = entry.audioLeft.data();
            restore.right = entry.audioRight.data();
            if (engine.restoreDump(added.voice, restore) != EngineStatus::ok)
            {
                destroyAndUnlistLoop(added.voice);
                continue;
            }
            restored.emplace_back(added.voice, loop.playing);
        }

        if (!chunk.stateJson.empty())
        {
            StateJsonContext context;
            const auto refs = loops.refs();
            context.loopList = refs;
            context.publishedGlobals = pipeline.publishedGlobalSettings();
            context.rememberedGlobals = getGlobals();
            context.currentSettings = [this](VoiceHandle voice) { return currentSettings(voice); };
            if (auto replacement = readStateJson(text, context))
                pipeline.replaceControlState(replacement->activeLoop, replacement->globals,
                                             replacement->loops);
        }
        applyAndPublish();
        rebuildInputRoutes();
        restoreHostParameterValues(hostValues);

        for (const auto& [voice, playing] : restored)
        {
            engine.transport(voice, static_cast<int>(TransportAction::stopRecording));
            engine.transport(
                voice, static_cast<int>(playing ? TransportAction::play : TransportAction::stop));
        }
    }
    releaseInBackground(previous);
    // The grid's patterns replace the old ones, stopped; text that is not
    // pattern JSON leaves no patterns and says so.
    std::string gridError;
    if (!grid.importPatterns(std::string(chunk.gridJson), gridError))
    {
        saveLine("set_state grid_patterns_dropped reason=" + juce::String(gridError));
        grid.importPatterns({}, gridError);
    }
    return true;
}

} // namespace vesk
