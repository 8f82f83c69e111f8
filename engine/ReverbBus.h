// ReverbBus: the engine's shared reverb: per-voice sends, seven parameter ramps, the FVerb
// DSP behind a gate, and the final dry/wet mix of the engine's output.
//
// How LoopEngine drives it (N = the block's frame count):
//   once, from `LoopEngine::initialize`
//     `initialize(sampleRate, maxBlockFrames, maxVoices)` (message thread, audio suspended;
//     allocates everything the bus will ever use).
//   every `process` call, in this order
//     1. after the per-frame input, dry and wet gains are computed and the outputs zeroed,
//        before any voice runs: `prepareBlock(N)`;
//     2. for each active slot in ascending order, after the voice ran (its VoiceMix has
//        scaled its output) and before or after adding it to the outputs:
//        `mixVoice(slot, voiceLeft, voiceRight)` with the voice's N output frames;
//     3. after every voice, with the outputs holding the sum of the voices:
//        `run(outLeft, outRight, N)`, which adds the reverb return into them;
//     4. last: `ReverbBus::mixDryWet(out..., gainedInput..., dry, wet, N)`, which makes
//        out = dry x gained input + wet x (voices + return), frame by frame.
//   engine operations
//     `setSendLevel(handle, level)`          -> validate the handle, `setSendLevel(slot, level)`
//     `destroyLoop(handle)`                  -> `clearSend(slot)`
//     `setReverbPredelayMs(value)` ...       -> the setter of the same name below
//     `setReverbPredelayTime(seconds)` ...   -> the time setter of the same name below
//
// Threads: the value and time setters and `setSendLevel` may be called from the message thread
// while the audio thread processes, and from the audio thread between blocks. They post their
// request lock-free; the audio thread applies it in the next block (sends in `prepareBlock`,
// parameters in `run`), so ramp state is only ever touched by the audio thread.
#pragma once

#include "EngineStatus.h"
#include "FVerbDSP.h"
#include "LinearSmoother.h"
#include "VoiceMix.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace vesk
{

class ReverbBus final
{
public:
    /// The seven ramped reverb parameters, in settings order.
    enum class Param : std::uint8_t
    {
        predelayMs = 0,  ///< "predelay", ms, 0..300, default 150
        inputAmount,     ///< "input", %, 0..100, default 100
        inputLowpassHz,  ///< "input_lowpass", 1..20,000, default 10,000
        inputHighpassHz, ///< "input_highpass", 1..1,000, default 100
        dampingHz,       ///< "damping", 10..20,000, default 5,500
        modFrequencyHz,  ///< "mod_frequency", 0.01..4, default 1
        modDepthMs,      ///< "mod_depth", ms, 0..10, default 0.5
    };
    static constexpr std::size_t paramCount = 7;

    /// Default ramp time of every parameter after `initialize` (seconds).
    static constexpr double defaultParamRampSeconds = 0.1;
    /// The return stays open this long after the last block with a send (seconds)...
    static constexpr double holdSeconds = 1.0;
    /// ...then fades out linearly over this long (seconds).
    static constexpr double fadeSeconds = 0.05;
    /// A return gain at or below this counts as closed.
    static constexpr double closedGain = 1e-12;

    /// Decay, tail density and the two input diffusions are fixed by the bus (percent);
    /// FVerb's own defaults would be 50, 70, 75 and 62.5.
    static constexpr float fixedDecayPercent = 82.0f;
    static constexpr float fixedTailDensityPercent = 80.0f;
    static constexpr float fixedInputDiffusion1Percent = 70.0f;
    static constexpr float fixedInputDiffusion2Percent = 75.0f;

    /// Builds an uninitialised bus with its DSP at 48 kHz. Message thread; allocates.
    ReverbBus();

    /// Sizes the bus for `sampleRate` (Hz, > 0), blocks of up to `maxBlockFrames` (> 0) and
    /// `voiceCount` (> 0) send slots; re-creates the DSP at that rate with the fixed decay,
    /// density and diffusions and the ramp defaults, clears it, resets every ramp to its
    /// default with a 0.1 s ramp time, sets all sends to 0 with a one-frame ramp and closes
    /// the gate. Returns invalidArgument (and changes nothing) for a zero or non-finite
    /// argument. Message thread, never while `prepareBlock`/`run` may execute; allocates.
    EngineStatus initialize(double sampleRate, std::uint32_t maxBlockFrames,
                            std::uint32_t voiceCount);

    /// True once `initialize` succeeded. Message thread or audio thread.
    bool isInitialized() const noexcept { return initialised; }

    /// Block start, before any voice runs: takes the pending send requests, clears the mixed
    /// marks and the send buffers for `frames` frames. invalidState before `initialize`;
    /// invalidArgument if `frames` is 0 or above `maxBlockFrames` (the buffers are never grown
    /// here).
    /// Audio thread; never allocates or locks.
    EngineStatus prepareBlock(std::uint32_t frames) noexcept;

    /// After each active voice: adds its output times its send level into the send buffers
    /// for the prepared block (`frames` of `prepareBlock`) and marks the voice mixed. A ramping
    /// level advances per frame. invalidState before `initialize` or `prepareBlock`;
    /// invalidVoiceId for a slot out of range; nullPointer for a null buffer.
    /// Audio thread; never allocates or locks.
    EngineStatus mixVoice(std::uint32_t slot, const double* left, const double* right) noexcept;

    /// After all voices: advances the sends of voices that were not mixed, the parameter ramps (by
    /// `frames`) and the gate, runs the DSP while the gate is open and adds return gain x
    /// DSP output to `outLeft`/`outRight`; ends the prepared block. invalidState before
    /// `initialize` or with no block prepared; nullPointer for a null output;
    /// invalidArgument when `frames` differs from the prepared block.
    /// Audio thread; never allocates or locks.
    EngineStatus run(double* outLeft, double* outRight, std::uint32_t frames) noexcept;

    /// The engine's final mix, per frame and channel: out[i] = dry[i] x in[i] + wet[i] x out[i],
    /// where `out` holds the voices plus the reverb return and `in` the gained input. `dry` and
    /// `wet` are linear gains per frame (0 for -infinity dB). Null pointers do nothing. Audio
    /// thread; pure arithmetic, never allocates.
    static void mixDryWet(double* outLeft, double* outRight, const double* inLeft,
                          const double* inRight, const double* dry, const double* wet,
                          std::uint32_t frames) noexcept;

    /// Engine `setSendLevel`: the voice's send target = clamp(level, 0, 1). invalidState before
    /// `initialize`, invalidVoiceId for a slot out of range, invalidArgument for NaN (nothing
    /// changes). Any thread; applied at the next `prepareBlock`. Lock-free.
    EngineStatus setSendLevel(std::uint32_t slot, double level) noexcept;

    /// The slot's latest requested send level (0 for a slot out of range). Any thread.
    double getSendLevel(std::uint32_t slot) const noexcept;

    /// The slot's send level as the audio thread last used it (0 for a slot out of range).
    /// Audio thread (or any thread while no block runs).
    double getSendLevelCurrent(std::uint32_t slot) const noexcept;

    /// Engine `destroyLoop`: the slot's send drops to 0 at the next block, with no ramp.
    /// invalidState / invalidVoiceId as `setSendLevel`. Any thread; lock-free.
    EngineStatus clearSend(std::uint32_t slot) noexcept;

    /// Ramp length of future send changes (seconds; 0 = one frame, the default after
    /// `initialize`). invalidState before `initialize`; NaN or negative -> invalidArgument.
    /// Not an engine operation of its own; kept for callers that want smoothed sends.
    /// Any thread; takes effect at the next `prepareBlock`.
    EngineStatus setSendTime(double seconds) noexcept;

    /// Parameter value setters (engine operations of the same names). NaN -> invalidArgument
    /// and the old value stays; otherwise the value is clamped to the parameter's range and
    /// becomes the ramp's target: a ramp from the current value starts when the ramp time
    /// spans two or more frames and the value differs by more than 1e-12, else it jumps.
    /// invalidState before `initialize`. Any thread; applied at the next `run`. Lock-free.
    EngineStatus setReverbPredelayMs(double ms) noexcept;
    EngineStatus setReverbInputAmount(double percent) noexcept;
    EngineStatus setReverbInputLowpassHz(double hz) noexcept;
    EngineStatus setReverbInputHighpassHz(double hz) noexcept;
    EngineStatus setReverbDampingHz(double hz) noexcept;
    EngineStatus setReverbModFrequencyHz(double hz) noexcept;
    EngineStatus setReverbModDepthMs(double ms) noexcept;

    /// Parameter ramp time setters (engine operations of the same names), seconds.
    /// invalidState before `initialize`; NaN or negative -> invalidArgument. 0 makes the
    /// parameter jump to its target; otherwise the ramp takes max(1, llround(seconds x rate))
    /// frames (at most 2^32 - 1) and, when that is more than 1, a new ramp from the current
    /// value to the current target starts. Any thread; applied at the next `run`. Lock-free.
    EngineStatus setReverbPredelayTime(double seconds) noexcept;
    EngineStatus setReverbInputAmountTime(double seconds) noexcept;
    EngineStatus setReverbInputLowpassTime(double seconds) noexcept;
    EngineStatus setReverbInputHighpassTime(double seconds) noexcept;
    EngineStatus setReverbDampingTime(double seconds) noexcept;
    EngineStatus setReverbModFrequencyTime(double seconds) noexcept;
    EngineStatus setReverbModDepthTime(double seconds) noexcept;

    /// Generic forms of the setters above. invalidArgument for an unknown parameter.
    EngineStatus setParam(Param param, double value) noexcept;
    EngineStatus setParamTime(Param param, double seconds) noexcept;

    /// The parameter's latest requested (clamped) value, and its ramp time in seconds.
    /// Any thread; lock-free.
    double getParam(Param param) const noexcept;
    double getParamTime(Param param) const noexcept;

    /// The DSP parameter a bus parameter drives. Any thread; pure.
    static FVerbDSP::Param dspParam(Param param) noexcept;

    /// The value the ramp has reached (what the DSP was last given). Audio thread (or any
    /// thread while no block runs).
    double getParamCurrent(Param param) const noexcept;

    /// Gate read-outs. Audio thread (or any thread while no block runs).
    bool isRunning() const noexcept { return running; }
    double returnGain() const noexcept { return gate.current; }
    /// Frames the DSP has computed since `initialize`; stands still while the gate is closed.
    std::uint64_t dspFramesComputed() const noexcept { return computedFrames; }

    /// The DSP, for read-outs and diagnostics. Same thread rules as `run`.
    const FVerbDSP& dsp() const noexcept { return reverb; }

private:
    struct ParamDefinition
    {
        FVerbDSP::Param dspParam;
        double defaultValue;
        double minimum;
        double maximum;
    };
    static const std::array<ParamDefinition, paramCount>& paramDefinitions() noexcept;

    // A parameter's ramp (audio thread) and its posted requests (any thread). Each request
    // is stamped from one shared counter, so requests made between two blocks are applied
    // in the order they were made.
    struct ParamSlot
    {
        LinearSmoother ramp;
        std::atomic<double> requestedValue{0.0};
        std::atomic<std::uint64_t> valueStamp{0};
        std::atomic<double> requestedSeconds{0.0};
        std::atomic<std::uint64_t> timeStamp{0};
        std::uint64_t appliedValue = 0;
        std::uint64_t appliedTime = 0;
    };

    void resetParams() noexcept;
    void applyParamRequests(ParamSlot& slot) noexcept;
    static void advanceRamp(LinearSmoother& ramp, std::uint32_t frames) noexcept;
    void pushParamsToDsp() noexcept;

    bool initialised = false;
    double sampleRate = 48000.0;
    std::uint32_t maxBlockFrames = 0;
    std::uint32_t voiceCount = 0;
    std::uint32_t blockFrames = 0; ///< frames of the prepared block; 0 = none prepared

    FVerbDSP reverb;
    std::array<ParamSlot, paramCount> params;
    std::atomic<std::uint64_t> requestCounter{0};

    std::vector<SendRamp> sends;
    std::vector<std::uint8_t> mixed;
    std::atomic<std::uint32_t> requestedSendSteps{1};
    std::uint32_t sendSteps = 1;

    std::vector<double> sendLeft;
    std::vector<double> sendRight;
    std::vector<float> dspInLeft;
    std::vector<float> dspInRight;
    std::vector<float> dspOutLeft;
    std::vector<float> dspOutRight;
    std::vector<double> returnLeft;
    std::vector<double> returnRight;

    bool anySend = false;
    std::uint64_t silentFrames = 0;
    std::uint64_t silenceLimit = 48000;
    std::uint32_t returnSteps = 2400;
    LinearSmoother gate; ///< return gain, 0..1, ramped over `returnSteps`
    bool running = false;
    std::uint64_t computedFrames = 0;
};

} // namespace vesk
