// VeskProcessor: the host state chunk. Saving writes the settings text, the
// grid pattern text and every loop's audio; restoring replaces every loop.
// Decoding is all-or-nothing: a bad chunk leaves the instance untouched.
#include "VeskProcessor.h"

#include "ArchiveLoop.h"
#include "ProcessorLog.h"
#include "ScopedSuspend.h"
#include "StateChunkCodec.h"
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
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const LoopEntry& entry = loops[i];
        const std::size_t frames = std::min(entry.audioLeft.size(), entry.audioRight.size());
        if (frames == 0 || frames > 4294967295u)
            return false;
        const auto window = engine.getLoopWindow(entry.voice);
        const VoiceStatus status = engine.getVoiceStatus(entry.voice);
        if (!window.ok() || status.status != EngineStatus::ok)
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
        sources.push_back({h, entry.audioLeft.data(), entry.audioRight.data()});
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
    // Each dump's buffers, allocated and filled, or why they could not be.
    std::vector<std::unique_ptr<LoopEntry>> filled;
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
                if (dump.header.frameCount <= 0 || dump.samples == nullptr)
                    return true;
                const auto frames = static_cast<std::uint64_t>(dump.header.frameCount);
                std::string reason;
                auto entry = frames <= largestLoopFrames
                                 ? allocateLoopEntry(frames, reason,
                                                     LoopBufferFill::overwrittenByCaller)
                                 : nullptr;
                if (entry == nullptr)
                {
                    fillReasons[index] = std::move(reason);
                    fillFailed[index] = 1;
                    return false;
                }
                convertDumpSamples(dump.samples, static_cast<std::size_t>(frames),
                                   entry->audioLeft.data(), entry->audioRight.data());
                filled[index] = std::move(entry);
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
        if (filled[index] == nullptr)
            continue;
        const LoopDumpHeader& h = chunk.loops[index].header;
        const auto frames = static_cast<std::uint64_t>(h.frameCount);
        auto entry = std::move(filled[index]);

        // Sanitise the positions so the engine sees a consistent dump.
        const DumpPositions positions =
            sanitiseDumpPositions(h.frameCount, h.loopStartFrame, h.loopEndFrame,
                                  h.recordedStartFrame, h.recordedEndFrame);
        PreparedLoop loop;
        loop.positions.frames = static_cast<std::uint32_t>(frames);
        loop.positions.loopStartFrame = positions.loopStartFrame;
        loop.positions.loopEndFrame = positions.loopEndFrame;
        loop.positions.recordedStartFrame = positions.recordedStartFrame;
        loop.positions.recordedEndFrame = positions.recordedEndFrame;
        auto sanitisedRate = [](std::int64_t hz)
        { return static_cast<std::uint32_t>(hz < 2 ? 1 : hz); };
        loop.positions.sampleRateHz = sanitisedRate(h.sampleRate);
        loop.positions.sourceSampleRateHz = sanitisedRate(h.sourceSampleRate);
        if (h.loopNumber >= 1 && h.loopNumber <= LoopList::maxLoops)
            loop.wantedNumber = static_cast<int>(h.loopNumber);
        loop.playing = h.playing == 1;
        loop.entry = std::move(entry);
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
