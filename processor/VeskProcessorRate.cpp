// VeskProcessor: following the host's sample rate. The engine runs at the
// rate the host plays at, so one engine frame is one host sample and every
// time in seconds (windows, Length BPM, notes, imports) is real time. When
// the host prepares at another rate, every loop's audio is converted once to
// the new rate, off the audio thread, and the loops carry on under the same
// handles with their windows, recorded ranges, settings and transport.
#include "VeskProcessor.h"

#include "BufferResampler.h"
#include "PageCommitter.h"
#include "ProcessorLog.h"
#include "ScopedSuspend.h"
#include "SoundingRanges.h"
#include "SplitAcrossTwoThreads.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vesk
{

namespace
{

/// Rates closer than this are the same rate (hosts report 44,100 as
/// 44099.99... now and then); a hundredth of a hertz is a pitch error of
/// 0.0004 cents.
constexpr double sameRateHz = 0.01;

std::uint32_t scaledFrame(std::uint32_t frame, double ratio, std::uint32_t limit)
{
    const double scaled = std::round(static_cast<double>(frame) * ratio);
    return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, static_cast<double>(limit)));
}

} // namespace

bool VeskProcessor::isNewEngineRate(double rate) const noexcept
{
    return engineReady && rate > 0.0 && std::isfinite(rate) &&
           std::abs(rate - configuredSampleRate) > sameRateHz;
}

bool VeskProcessor::changeEngineRate(double rate, std::string& why)
{
    if (!isNewEngineRate(rate))
    {
        why = "same-rate";
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const double oldRate = configuredSampleRate;
    const BufferResampler resampler(oldRate, rate);
    const double ratio = resampler.ratio();

    const PageCommitter::Hold holdCommits(PageCommitter::instance());
    ScopedSuspend suspend(*this);

    // What each loop is now, read before anything changes.
    struct Carried
    {
        LoopEntry* entry = nullptr;
        VoiceStatus status;
        LoopRebase rebase;
        std::unique_ptr<LoopEntry> fresh; ///< the audio at the new rate
        std::optional<AppliedLoopSettings> applied;
    };
    std::vector<Carried> carried(loops.size());
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        Carried& loop = carried[i];
        loop.entry = &loops[i];
        const VoiceHandle voice = loop.entry->voice;
        loop.status = engine.getVoiceStatus(voice);
        const auto buffer = engine.getBufferEntry(voice);
        const Voice* engineVoice = engine.findVoice(voice);
        if (loop.status.status != EngineStatus::ok || !buffer.ok() || engineVoice == nullptr)
        {
            why = "loop " + std::to_string(loop.entry->loopNumber) + " unreadable";
            return false;
        }
        loop.applied = appliedSettings(voice);
        LoopRebase& r = loop.rebase;
        r.handle = voice;
        const BufferEntry& b = buffer.value;
        const double capacity = std::round(static_cast<double>(b.capacity) * ratio);
        if (!(capacity >= 1.0 && capacity <= 4294967295.0))
        {
            why = "loop " + std::to_string(loop.entry->loopNumber) + " too long at the new rate";
            return false;
        }
        r.capacity = static_cast<std::uint32_t>(capacity);
        r.windowStart = std::min(scaledFrame(b.windowStart, ratio, r.capacity), r.capacity - 1);
        r.windowEnd = std::max(scaledFrame(b.windowEnd, ratio, r.capacity), r.windowStart + 1);
        r.hasRecordedRegion = engineVoice->hasRecordedRegion();
        r.recordedStart = std::min(scaledFrame(engineVoice->getRegionStart(), ratio, r.capacity),
                                   r.capacity - 1);
        r.recordedEnd = std::max(scaledFrame(engineVoice->getRegionEnd(), ratio, r.capacity),
                                 r.recordedStart + 1);
        r.positionFrames = loop.status.positionSeconds * rate;
        r.rateRatio = loop.status.rateRatio;
        // Where the old audio may sound; replaced below by where the new does.
        r.touchedStart = b.touchedStart;
        r.touchedEnd = b.touchedEnd;
    }

    // The audio at the new rate, loop by loop on two threads, into fresh
    // buffers: nothing changes until every loop has its new audio.
    std::vector<std::string> reasons(carried.size());
    const bool converted = splitAcrossTwoThreads(
        carried.size(),
        [&](std::size_t index)
        {
            Carried& loop = carried[index];
            LoopRebase& r = loop.rebase;
            // Only the converted audio is written now; the rest of the
            // buffer is committed in the background once the change is done.
            loop.fresh = allocateLoopEntry(r.capacity, reasons[index], LoopBufferFill::zeroedCommittedLater);
            if (loop.fresh == nullptr)
                return false;
            const LoopEntry& old = *loop.entry;
            const std::size_t frames = std::min(old.audioLeft.size(), old.audioRight.size());
            const auto sounding =
                findSoundingRanges(old.audioLeft.data(), old.audioRight.data(), frames,
                                   r.touchedStart, r.touchedEnd);
            std::size_t touchedStart = r.capacity;
            std::size_t touchedEnd = 0;
            for (const FrameRange& range : sounding)
            {
                // The kernel spreads each range by its reach on both sides.
                const auto span = resampler.outputSpanOf(
                    static_cast<std::size_t>(range.start),
                    static_cast<std::size_t>(range.start + range.count), r.capacity);
                if (span.first == span.end)
                    continue;
                resampler.process(old.audioLeft.data(), old.audioRight.data(), 0, frames,
                                  loop.fresh->audioLeft.data(), loop.fresh->audioRight.data(),
                                  span.first, span.end);
                touchedStart = std::min(touchedStart, span.first);
                touchedEnd = std::max(touchedEnd, span.end);
            }
            const bool sounds = touchedStart < touchedEnd;
            r.touchedStart = sounds ? static_cast<std::uint32_t>(touchedStart) : 0u;
            r.touchedEnd = sounds ? static_cast<std::uint32_t>(touchedEnd) : 0u;
            r.bufferLeft = loop.fresh->audioLeft.data();
            r.bufferRight = loop.fresh->audioRight.data();
            return true;
        });
    if (!converted)
    {
        for (std::size_t i = 0; i < reasons.size(); ++i)
            if (!reasons[i].empty())
            {
                why = reasons[i] + " loop=" + std::to_string(carried[i].entry->loopNumber);
                break;
            }
        if (why.empty())
            why = "buffer-allocation-bad_alloc";
        return false;
    }

    std::vector<LoopRebase> rebases;
    rebases.reserve(carried.size());
    for (const Carried& loop : carried)
        rebases.push_back(loop.rebase);
    const EngineStatus status = engine.changeSampleRate(rate, rebases);
    if (status != EngineStatus::ok)
    {
        why = "engine refused the new rate (" + std::string(engineStatusName(status)) + ")";
        return false;
    }
    configuredSampleRate = rate;

    // Record starts and chains belong to the old rate's takes: a take in
    // progress ends here and keeps what it recorded.
    recordControl.clear();
    for (std::size_t i = 0; i < loops.size(); ++i)
        loops[i].armed = false;

    // The old buffers go once the loops play from the new ones (the swap
    // moves the old audio into `fresh`, freed with it below).
    for (Carried& loop : carried)
    {
        std::swap(loop.entry->audioLeft, loop.fresh->audioLeft);
        std::swap(loop.entry->audioRight, loop.fresh->audioRight);
        const VoiceHandle voice = loop.entry->voice;
        if (loop.applied)
        {
            // Values reach the rebuilt voice at once: no glide from the
            // voice's defaults to the loop's pan and volume.
            AppliedLoopSettings atOnce = *loop.applied;
            atOnce.panRampSeconds = 0.0;
            atOnce.volumeRampSeconds = 0.0;
            storeApplied(voice, atOnce);
            applyLoopSettings(voice, loop.applied->settings, 0, true);
            storeApplied(voice, *loop.applied);
        }
        if (loop.status.playing != 0)
            engine.transport(voice, static_cast<int>(TransportAction::play));
    }
    rebuildInputRoutes();
    GlobalSettings remembered = getGlobals();
    applyGlobalSettingsToEngine(remembered);
    std::vector<std::unique_ptr<LoopEntry>> old;
    for (Carried& loop : carried)
        old.push_back(std::move(loop.fresh));
    releaseInBackground(old);

    const auto elapsed = std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    logLine("[VESK] sample rate " + juce::String(oldRate, 1) + " -> " + juce::String(rate, 1) +
            " Hz: " + juce::String(static_cast<int>(carried.size())) + " loops carried over in " +
            juce::String(elapsed, 1) + " ms");
    return true;
}

} // namespace vesk
