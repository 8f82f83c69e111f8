// VeskProcessor::GridLoopActions: what grid gestures and grid patterns do to
// the processor's loops. Notes, jumps, windows, transport and rate go to the
// engine; the record toggle is the editor's own; pan, level and rate changes
// are also written into the loop's applied settings, so the editor and saved
// state see them; sweep requests go to the grid LFO queue.
#pragma once

#include "GridActions.h"
#include "VeskProcessor.h"

namespace vesk
{

class VeskProcessor::GridLoopActions final : public GridActions
{
public:
    explicit GridLoopActions(VeskProcessor& owner) : processor(owner) {}

    // Audio thread during grid dispatch and pattern playback, or the message
    // thread with audio suspended. Never allocates, blocks or logs.
    void noteOn(VoiceHandle loop, int note) override;
    void noteOff(VoiceHandle loop, int note) override;
    void jumpToFraction(VoiceHandle loop, double fraction) override;
    void setLoopWindowFraction(VoiceHandle loop, double start, double end) override;
    void togglePlay(VoiceHandle loop) override;
    void toggleRecord(VoiceHandle loop) override;
    void setMix(VoiceHandle loop, double pan, double levelDb, double settingsLevelDb) override;
    void setRate(VoiceHandle loop, double rate) override;
    void queueLfo(const GridLfoUpdate& update) override;

private:
    VeskProcessor& processor;
};

} // namespace vesk
