// LoopEngine's operations on a voice's later stages (note envelope, tape-stop
// ramp, tape stage, post filters, volume, pan, send) and on the reverb bus.
// Each stage posts its settings atomically and picks them up on the audio
// thread, so these forward from any thread after the handle check.
#include "LoopEngine.h"

namespace vesk
{

// All six envelope values go to the note voices in one call. The returned status is checkHandle's
// own, so a value the stage refuses still reports ok. A stale or unknown handle returns its status
// and changes nothing.
EngineStatus LoopEngine::setNoteEnvelope(VoiceHandle handle, double attack, double decay,
                                         double sustain, double release, bool mellotron,
                                         double noteStartPercent) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].noteVoices().setNoteEnvelope(
            attack, decay, sustain, release, mellotron, noteStartPercent);
    return status;
}

// The mode is passed through unchecked as an int. Any range check on it belongs to the tape-stop
// ramp.
EngineStatus LoopEngine::setTapeStopMode(VoiceHandle handle, int mode) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].tapeStopRamp().setMode(mode);
    return status;
}

// The tape-stage setters below follow one pattern. They check the handle, forward a single value
// and return only the handle status.
EngineStatus LoopEngine::setTapeBias(VoiceHandle handle, double bias) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].tapeStageControl().setTapeBias(bias);
    return status;
}

EngineStatus LoopEngine::setTapePregain(VoiceHandle handle, double pregain) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].tapeStageControl().setTapePregain(pregain);
    return status;
}

// The bass frequency, boost and Q go to the same tape-stage control as bias and pregain. Each can
// be changed without touching the others.
EngineStatus LoopEngine::setBassFrequency(VoiceHandle handle, double hz) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].tapeStageControl().setBassFrequency(hz);
    return status;
}

EngineStatus LoopEngine::setBassBoost(VoiceHandle handle, double db) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].tapeStageControl().setBassBoost(db);
    return status;
}

EngineStatus LoopEngine::setBassQ(VoiceHandle handle, double q) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].tapeStageControl().setBassQ(q);
    return status;
}

// The high-pass and low-pass frequencies and Qs are separate calls. Only the post-filter control
// decides whether a frequency or Q is usable.
EngineStatus LoopEngine::setPostHighpass(VoiceHandle handle, double hz) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].postFilterControl().setPostHighpass(hz);
    return status;
}

EngineStatus LoopEngine::setPostHighpassQ(VoiceHandle handle, double q) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].postFilterControl().setPostHighpassQ(q);
    return status;
}

EngineStatus LoopEngine::setPostLowpass(VoiceHandle handle, double hz) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].postFilterControl().setPostLowpass(hz);
    return status;
}

EngineStatus LoopEngine::setPostLowpassQ(VoiceHandle handle, double q) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status == EngineStatus::ok)
        voices[voiceHandleSlot(handle)].postFilterControl().setPostLowpassQ(q);
    return status;
}

// Unlike the stage setters above, this returns the mix stage's own status, so a rejected volume
// reaches the caller. The slew time travels with the target in the same call.
EngineStatus LoopEngine::setVolumeDb(VoiceHandle handle, double db, double slewSeconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    Voice& voice = voices[voiceHandleSlot(handle)];
    return voice.voiceMix().setVolumeDb(db, slewSeconds);
}

// Pan follows the same pattern as volume: the mix stage's status is returned, not just the handle
// check.
EngineStatus LoopEngine::setPan(VoiceHandle handle, double pan, double slewSeconds) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    Voice& voice = voices[voiceHandleSlot(handle)];
    return voice.voiceMix().setPan(pan, slewSeconds);
}

// The send level is stored in the reverb bus and keyed by slot, not held by the voice. The
// generation is therefore checked only here, before the slot is handed over.
EngineStatus LoopEngine::setSendLevel(VoiceHandle handle, double level) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    return reverb.setSendLevel(voiceHandleSlot(handle), level);
}

// Reverb bus ----------------------------------------------------------------

EngineStatus LoopEngine::setReverbPredelayMs(double ms) noexcept
{
    // Reverb bus settings take no voice handle. Before initialisation each returns invalidState
    // without touching the reverb.
    return initialised ? reverb.setReverbPredelayMs(ms) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbInputAmount(double percent) noexcept
{
    return initialised ? reverb.setReverbInputAmount(percent) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbInputLowpassHz(double hz) noexcept
{
    return initialised ? reverb.setReverbInputLowpassHz(hz) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbInputHighpassHz(double hz) noexcept
{
    return initialised ? reverb.setReverbInputHighpassHz(hz) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbDampingHz(double hz) noexcept
{
    return initialised ? reverb.setReverbDampingHz(hz) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbModFrequencyHz(double hz) noexcept
{
    return initialised ? reverb.setReverbModFrequencyHz(hz) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbModDepthMs(double ms) noexcept
{
    return initialised ? reverb.setReverbModDepthMs(ms) : EngineStatus::invalidState;
}

// Each *Time setter is forwarded like its value setter above. Its seconds argument is passed on
// unchecked, so any range test belongs to the reverb.
EngineStatus LoopEngine::setReverbPredelayTime(double seconds) noexcept
{
    return initialised ? reverb.setReverbPredelayTime(seconds) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbInputAmountTime(double seconds) noexcept
{
    return initialised ? reverb.setReverbInputAmountTime(seconds) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbInputLowpassTime(double seconds) noexcept
{
    return initialised ? reverb.setReverbInputLowpassTime(seconds) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbInputHighpassTime(double seconds) noexcept
{
    return initialised ? reverb.setReverbInputHighpassTime(seconds) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbDampingTime(double seconds) noexcept
{
    return initialised ? reverb.setReverbDampingTime(seconds) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbModFrequencyTime(double seconds) noexcept
{
    return initialised ? reverb.setReverbModFrequencyTime(seconds) : EngineStatus::invalidState;
}

EngineStatus LoopEngine::setReverbModDepthTime(double seconds) noexcept
{
    return initialised ? reverb.setReverbModDepthTime(seconds) : EngineStatus::invalidState;
}

} // namespace vesk
