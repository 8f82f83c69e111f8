/*
 * Carries out grid gestures on the owning processor. Notes, jumps, windows, play and rate go to
 * its engine, the record toggle goes to the processor itself, and LFO updates go to its grid
 * queue. Mix and rate changes also update the loop's entry in loopSettingsByVoice, under
 * appliedLock, when that loop has an entry.
 */
#include "GridLoopActions.h"

#include "GridSurface.h"
#include "TransportAction.h"

#include <mutex>

namespace vesk
{

namespace
{
/// Notes from the grid are played at this velocity (the engine ignores it).
constexpr int gridVelocity = 100;
} // namespace

void VeskProcessor::GridLoopActions::noteOn(VoiceHandle loop, int note)
{
    processor.engine.noteOn(loop, note, gridVelocity);
}

void VeskProcessor::GridLoopActions::noteOff(VoiceHandle loop, int note)
{
    processor.engine.noteOff(loop, note);
}

void VeskProcessor::GridLoopActions::jumpToFraction(VoiceHandle loop, double fraction)
{
    processor.engine.jumpToFraction(loop, fraction);
}

void VeskProcessor::GridLoopActions::setLoopWindowFraction(VoiceHandle loop, double start, double end)
{
    processor.engine.setLoopWindowFraction(loop, start, end);
}

void VeskProcessor::GridLoopActions::togglePlay(VoiceHandle loop)
{
    processor.engine.transport(loop, static_cast<int>(TransportAction::togglePlay));
}

void VeskProcessor::GridLoopActions::toggleRecord(VoiceHandle loop)
{
    processor.toggleLoopRecord(loop);
}

void VeskProcessor::GridLoopActions::setMix(VoiceHandle loop, double pan, double levelDb, double settingsLevelDb)
{
    // Only pan and volume are flagged present, and both use the grid's mix slew.
    VoiceSettingsPatch patch;
    patch.pan = pan;
    patch.panSlewSeconds = GridSurface::mixSlewSeconds;
    patch.panPresent = true;
    patch.volumeDb = levelDb;
    patch.volumeSlewSeconds = GridSurface::mixSlewSeconds;
    patch.volumePresent = true;
    processor.engine.applyVoiceSettings(loop, patch);
    // The engine gets levelDb while the stored settings get settingsLevelDb, so the two can
    // differ. A loop with no entry in the map is left unrecorded.
    std::lock_guard guard(processor.appliedLock);
    if (auto found = processor.loopSettingsByVoice.find(loop); found != processor.loopSettingsByVoice.end())
    {
        found->second.settings.pan = pan;
        found->second.settings.volumeDb = settingsLevelDb;
        // The next full apply (the LFO step re-applies the loop's settings)
        // keeps the grid's slew instead of cutting it short.
        found->second.panRampSeconds = GridSurface::mixSlewSeconds;
        found->second.volumeRampSeconds = GridSurface::mixSlewSeconds;
    }
}

void VeskProcessor::GridLoopActions::setRate(VoiceHandle loop, double rate)
{
    processor.engine.setRate(loop, rate);
    // The engine is told first; the stored rate changes only for loops that have an entry.
    std::lock_guard guard(processor.appliedLock);
    if (auto found = processor.loopSettingsByVoice.find(loop); found != processor.loopSettingsByVoice.end())
        found->second.settings.playbackRate = rate;
}

void VeskProcessor::GridLoopActions::queueLfo(const GridLfoUpdate& update)
{
    processor.gridLfoQueue.push(update);
}

} // namespace vesk
