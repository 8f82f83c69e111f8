/*
 * Each button handler resolves its targets (the selected loop, or every loop), reads each loop's
 * voice status from the engine, then either sends an engine transport action or queues a
 * playbackRate patch and plays. Rates set this way are kept in lastRates for lastRateSet. play
 * remembers the previous press time to detect double presses. lights derives the five button
 * states from the same status reads: per loop with a selection, as an aggregate without one.
 */
#include "TapeTransport.h"

#include "TransportAction.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr double maximumRate = 4.0;

int action(TransportAction a)
{
    return static_cast<int>(a);
}

bool isUnitRate(double rate)
{
    return std::abs(rate - 1.0) <= 1e-6;
}
} // namespace

TapeTransport::TapeTransport(VeskProcessor& owner) : processor(owner) {}

std::vector<VoiceHandle> TapeTransport::targets(std::optional<VoiceHandle> selected) const
{
    // With the engine not ready the target list is empty, so every loop-driven member does
    // nothing.
    if (!processor.isEngineReady())
        return {};
    if (selected)
        return {*selected};
    std::vector<VoiceHandle> all;
    const LoopList& loops = processor.getLoops();
    for (std::size_t i = 0; i < loops.size(); ++i)
        all.push_back(loops[i].voice);
    return all;
}

void TapeTransport::setRateAndPlay(VoiceHandle loop, double rate)
{
    // Every rate set here is clamped first: fast forward from 3.95 stores 4.0, not 4.05.
    rate = std::clamp(rate, -maximumRate, maximumRate);
    LoopSettingsPatch patch;
    // The rate goes through a queued settings patch, while play goes straight to the engine;
    // lastRates keeps the clamped value.
    patch.set(&LoopSettings::playbackRate, rate);
    processor.control().queueLoopPatch(loop, patch);
    lastRates.insert_or_assign(loop, rate);
    processor.getEngine().transport(loop, action(TransportAction::play));
}

void TapeTransport::fastForward(std::optional<VoiceHandle> selected)
{
    for (const VoiceHandle loop : targets(selected))
    {
        const VoiceStatus status = processor.getEngine().getVoiceStatus(loop);
        if (status.status != EngineStatus::ok)
            continue;
        // A stopped loop, or one playing backward, starts again at 1.1 instead of stepping from
        // its rate: playing at -1.0 gives 1.1, playing at 1.3 gives 1.4.
        const bool forward = status.playing != 0 && status.rate > 0.0;
        setRateAndPlay(loop, forward ? status.rate + rateStep : 1.0 + rateStep);
    }
}

void TapeTransport::rewind(std::optional<VoiceHandle> selected)
{
    for (const VoiceHandle loop : targets(selected))
    {
        const VoiceStatus status = processor.getEngine().getVoiceStatus(loop);
        if (status.status != EngineStatus::ok)
            continue;
        const bool backward = status.playing != 0 && status.rate < 0.0;
        // Anything not already playing backward jumps to -1.0: playing at 1.5 gives -1.0, playing
        // at -1.0 gives -1.1.
        setRateAndPlay(loop, backward ? status.rate - rateStep : -1.0);
    }
}

void TapeTransport::play(std::optional<VoiceHandle> selected, double nowSeconds)
{
    // The first press (lastPlayPressSeconds -1) is never a double press; presses at 5.0 and 5.25
    // are one.
    const bool doublePress =
        lastPlayPressSeconds >= 0.0 && nowSeconds - lastPlayPressSeconds <= doublePressSeconds;
    // A third press after a double press counts as single again.
    lastPlayPressSeconds = doublePress ? -1.0 : nowSeconds;
    for (const VoiceHandle loop : targets(selected))
    {
        const VoiceStatus status = processor.getEngine().getVoiceStatus(loop);
        if (status.status != EngineStatus::ok)
            continue;
        // A recording loop only stops recording, on any press. A playing loop is left alone on a
        // single press and restarted at rate 1 on a double press. A stopped loop plays at rate 1.
        if (status.recording != 0)
            processor.getEngine().transport(loop, action(TransportAction::stopRecording));
        else if (status.playing != 0 && !doublePress)
            continue;
        else
            setRateAndPlay(loop, 1.0);
    }
}

void TapeTransport::stop(std::optional<VoiceHandle> selected)
{
    for (const VoiceHandle loop : targets(selected))
    {
        const VoiceStatus status = processor.getEngine().getVoiceStatus(loop);
        if (status.status != EngineStatus::ok)
            continue;
        // Stop on a loop that is already stopped seeks it to fraction 0, the "press again for
        // start" of the button's tooltip.
        if (status.playing == 0 && status.recording == 0)
        {
            processor.getEngine().seekFraction(loop, 0.0);
            continue;
        }
        // A loop both recording and playing gets both actions, with recording stopped first.
        if (status.recording != 0)
            processor.getEngine().transport(loop, action(TransportAction::stopRecording));
        if (status.playing != 0)
            processor.getEngine().transport(loop, action(TransportAction::stop));
    }
}

void TapeTransport::record(std::optional<VoiceHandle> selected)
{
    if (selected && processor.isEngineReady())
        processor.toggleLoopRecord(*selected);
}

TapeLights TapeTransport::lights(std::optional<VoiceHandle> selected) const
{
    TapeLights lit;
    if (!processor.isEngineReady())
        return lit;
    if (selected)
    {
        const VoiceStatus status = processor.getEngine().getVoiceStatus(*selected);
        if (status.status != EngineStatus::ok)
            return lit;
        const bool playing = status.playing != 0;
        // Play lights only within 1e-6 of rate 1; any other forward rate lights fast forward
        // instead, and any negative rate lights rewind.
        lit.play = playing && isUnitRate(status.rate);
        lit.fastForward = playing && status.rate > 0.0 && !isUnitRate(status.rate);
        lit.rewind = playing && status.rate < 0.0;
        lit.stop = !playing;
        lit.record = status.recording != 0;
        return lit;
    }
    // Without a selection only play and stop can light: play when every loop with a valid status
    // plays, stop when none plays. Loops reporting errors are not counted, so with no valid loop
    // stop lights but play does not.
    bool every = true;
    bool any = false;
    int counted = 0;
    for (const VoiceHandle loop : targets(std::nullopt))
    {
        const VoiceStatus status = processor.getEngine().getVoiceStatus(loop);
        if (status.status != EngineStatus::ok)
            continue;
        ++counted;
        every = every && status.playing != 0;
        any = any || status.playing != 0;
    }
    lit.play = counted > 0 && every;
    lit.stop = !any;
    return lit;
}

std::optional<double> TapeTransport::lastRateSet(VoiceHandle loop) const
{
    if (const auto found = lastRates.find(loop); found != lastRates.end())
        return found->second;
    return std::nullopt;
}

} // namespace vesk
