// GridActions: what the grid surface does to loops, as the processor carries
// it out (engine calls, the processor's record toggle, the loop's applied
// settings and the LFO request queue). The surface decides; the actions act.
#pragma once

#include "ParameterLfo.h"
#include "VoiceHandle.h"

namespace vesk
{

/// Every operation runs on the audio thread during grid dispatch or pattern
/// playback (or on a thread that has suspended audio), and must never
/// allocate, block or log there.
class GridActions
{
public:
    virtual ~GridActions() = default;

    /// Starts `note` (0..127) on the loop at velocity 100.
    virtual void noteOn(VoiceHandle loop, int note) = 0;
    virtual void noteOff(VoiceHandle loop, int note) = 0;
    /// Cuts the loop to fraction 0..1 of its recorded region.
    virtual void jumpToFraction(VoiceHandle loop, double fraction) = 0;
    /// Sets the loop's window to [start, end] fractions of its recorded region.
    virtual void setLoopWindowFraction(VoiceHandle loop, double start, double end) = 0;
    /// Transport action 0: toggles playback.
    virtual void togglePlay(VoiceHandle loop) = 0;
    /// The processor's record toggle (the editor's record command).
    virtual void toggleRecord(VoiceHandle loop) = 0;
    /// Pan (-1..1) and level (dB, -infinity silences) reached over 0.5 s,
    /// also recorded as the loop's applied settings. `settingsLevelDb` is the
    /// level as the settings keep it (-160 for silence).
    virtual void setMix(VoiceHandle loop, double pan, double levelDb, double settingsLevelDb) = 0;
    /// Playback rate (-4..4), also recorded as the loop's applied settings.
    virtual void setRate(VoiceHandle loop, double rate) = 0;
    /// Queues a request for the LFO step of the next block.
    virtual void queueLfo(const GridLfoUpdate& update) = 0;
};

} // namespace vesk
