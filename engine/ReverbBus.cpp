/*
 * Mixes the voices' reverb sends into one stereo signal, runs it through the FVerb DSP and adds
 * the gated return to the caller's output. Each block follows the order prepareBlock, then
 * mixVoice for any voices, then run with the same frame count; run clears blockFrames, so a second
 * run or mixVoice without a new prepareBlock is refused. Control threads post parameter values and
 * ramp times through atomics stamped from one shared counter, and run applies them once per block
 * before passing the ramped values to the DSP. A gate fades the return in on any send and out
 * after a silent hold, then stops the DSP and clears its tail.
 */
#include "ReverbBus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
namespace
{

// A ramp counts its frames in 32 bits; longer ramp times are held to that many frames.
double longestRampSeconds(double sampleRate) noexcept
{
    // At 48000 Hz this is about 89478 seconds; applyTime and setSendTime cap their seconds to it.
    return static_cast<double>(std::numeric_limits<std::uint32_t>::max()) / sampleRate;
}

} // namespace

// Each row gives the DSP parameter, the default, the minimum and the maximum. Rows are looked up
// with the Param value as index here, in setParam, dspParam and pushParamsToDsp, so their order
// must follow Param's.
const std::array<ReverbBus::ParamDefinition, ReverbBus::paramCount>&
ReverbBus::paramDefinitions() noexcept
{
    // The bus's own defaults and adjustable ranges (the DSP declares wider defaults of its own).
    static constexpr std::array<ParamDefinition, paramCount> table = {{
        {FVerbDSP::Param::predelay, 150.0, 0.0, 300.0},
        {FVerbDSP::Param::input, 100.0, 0.0, 100.0},
        {FVerbDSP::Param::inputLowpass, 10000.0, 1.0, 20000.0},
        {FVerbDSP::Param::inputHighpass, 100.0, 1.0, 1000.0},
        {FVerbDSP::Param::damping, 5500.0, 10.0, 20000.0},
        {FVerbDSP::Param::modFrequency, 1.0, 0.01, 4.0},
        {FVerbDSP::Param::modDepth, 0.5, 0.0, 10.0},
    }};
    return table;
}

ReverbBus::ReverbBus() = default;

EngineStatus ReverbBus::initialize(double rate, std::uint32_t blockFramesMax, std::uint32_t voices)
{
    // A non-positive, NaN or infinite rate and zero block or voice counts are refused before any
    // state changes.
    if (!(rate > 0.0) || !std::isfinite(rate) || blockFramesMax == 0 || voices == 0)
        return EngineStatus::invalidArgument;

    sampleRate = rate;
    maxBlockFrames = blockFramesMax;
    voiceCount = voices;
    blockFrames = 0;

    reverb.init(rate);
    // Decay, tail density and both input diffusions are set once here and are not among the bus's
    // adjustable parameters.
    reverb.setParameter(FVerbDSP::Param::decay, fixedDecayPercent);
    reverb.setParameter(FVerbDSP::Param::tailDensity, fixedTailDensityPercent);
    reverb.setParameter(FVerbDSP::Param::inputDiffusion1, fixedInputDiffusion1Percent);
    reverb.setParameter(FVerbDSP::Param::inputDiffusion2, fixedInputDiffusion2Percent);
    resetParams();
    pushParamsToDsp();
    reverb.instanceClear(); // the DSP's smoothers start at the bus's values, no glide

    sends.assign(voices, SendRamp{});
    for (SendRamp& send : sends)
        send.resetNow();
    mixed.assign(voices, 0);
    // Send ramps start at one step; a setSendTime request is taken up only by the next
    // prepareBlock.
    requestedSendSteps.store(1);
    sendSteps = 1;

    // Every working buffer is sized once for the largest block, so later blocks only index into
    // them.
    sendLeft.assign(blockFramesMax, 0.0);
    sendRight.assign(blockFramesMax, 0.0);
    dspInLeft.assign(blockFramesMax, 0.0f);
    dspInRight.assign(blockFramesMax, 0.0f);
    dspOutLeft.assign(blockFramesMax, 0.0f);
    dspOutRight.assign(blockFramesMax, 0.0f);
    returnLeft.assign(blockFramesMax, 0.0);
    returnRight.assign(blockFramesMax, 0.0);

    anySend = false;
    // silenceLimit is the hold in frames before the gate may close, at least 1; returnSteps is the
    // gate's fade length, kept between 1 and the 32-bit frame limit.
    silenceLimit = static_cast<std::uint64_t>(std::max(1.0, sampleRate * holdSeconds));
    returnSteps = static_cast<std::uint32_t>(
        std::clamp(sampleRate * fadeSeconds, 1.0,
                   static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
    // Because the silent count starts at the limit, run keeps the DSP off until the first send
    // arrives.
    silentFrames = silenceLimit; // closed until something is sent
    gate = LinearSmoother{};
    gate.steps = returnSteps;
    gate.reset(0.0);
    running = false;
    computedFrames = 0;

    // This is set last, so the methods that check it refuse to act until all the state above
    // exists.
    initialised = true;
    return EngineStatus::ok;
}

void ReverbBus::resetParams() noexcept
{
    const auto& definitions = paramDefinitions();
    // The counter and every stamp start at 0, matching appliedValue and appliedTime, so no request
    // is pending after a reset; setParam's first stamp will be 1.
    requestCounter.store(0);
    for (std::size_t i = 0; i < paramCount; ++i)
    {
        ParamSlot& slot = params[i];
        slot.ramp = LinearSmoother{};
        slot.ramp.reset(definitions[i].defaultValue);
        slot.ramp.setTime(defaultParamRampSeconds, sampleRate);
        slot.requestedValue.store(definitions[i].defaultValue);
        slot.requestedSeconds.store(defaultParamRampSeconds);
        slot.valueStamp.store(0);
        slot.timeStamp.store(0);
        slot.appliedValue = 0;
        slot.appliedTime = 0;
    }
}

EngineStatus ReverbBus::prepareBlock(std::uint32_t frames) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (frames == 0 || frames > maxBlockFrames)
        return EngineStatus::invalidArgument;

    blockFrames = frames;
    // The send time is read once per block, so every voice's ramp in this block uses the same
    // length.
    sendSteps = requestedSendSteps.load(std::memory_order_relaxed);
    for (SendRamp& send : sends)
        send.beginBlock(sendSteps);
    // mixed marks which voices were mixed this block so that run can advance the others; the send
    // sums are cleared only over this block's frames.
    std::fill(mixed.begin(), mixed.end(), std::uint8_t{0});
    anySend = false;
    std::fill_n(sendLeft.begin(), frames, 0.0);
    std::fill_n(sendRight.begin(), frames, 0.0);
    return EngineStatus::ok;
}

EngineStatus ReverbBus::mixVoice(std::uint32_t slot, const double* left,
                                 const double* right) noexcept
{
    if (!initialised || blockFrames == 0)
        return EngineStatus::invalidState;
    if (slot >= voiceCount)
        return EngineStatus::invalidVoiceId;
    if (left == nullptr || right == nullptr)
        return EngineStatus::nullPointer;

    // The voice counts as mixed even when its level is 0, so run does not advance its ramp a
    // second time.
    mixed[slot] = 1;
    SendRamp& send = sends[slot];
    double* sl = sendLeft.data();
    double* sr = sendRight.data();
    if (!send.isRamping())
    {
        const double level = send.level();
        // A silent, settled send adds nothing and leaves anySend false, so it does not hold the
        // gate open.
        if (level == 0.0)
            return EngineStatus::ok;
        anySend = true;
        for (std::uint32_t i = 0; i < blockFrames; ++i)
        {
            sl[i] += level * left[i];
            sr[i] += level * right[i];
        }
        return EngineStatus::ok;
    }
    // While the send is ramping, its level is taken per sample, and anySend turns true only on
    // frames where that level is non-zero.
    for (std::uint32_t i = 0; i < blockFrames; ++i)
    {
        const double level = send.nextLevel();
        if (level != 0.0)
        {
            anySend = true;
            sl[i] += level * left[i];
            sr[i] += level * right[i];
        }
    }
    return EngineStatus::ok;
}

void ReverbBus::advanceRamp(LinearSmoother& ramp, std::uint32_t frames) noexcept
{
    // `frames` calls of LinearSmoother::next() at once.
    if (ramp.steps > 1 && ramp.counter < ramp.steps &&
        std::abs(ramp.target - ramp.current) > ramp.epsilon)
    {
        // With steps 480, counter 100 and a 512-frame block, 380 steps are taken, the counter
        // reaches 480 and current snaps to target. A finished, one-step or already settled ramp
        // takes the snap below.
        const std::uint32_t taken = std::min(frames, ramp.steps - ramp.counter);
        ramp.counter += taken;
        ramp.current += ramp.step * static_cast<double>(taken);
        if (ramp.counter >= ramp.steps || std::abs(ramp.target - ramp.current) <= ramp.epsilon)
            ramp.current = ramp.target;
        return;
    }
    ramp.current = ramp.target;
    ramp.counter = ramp.steps;
}

void ReverbBus::applyParamRequests(ParamSlot& slot) noexcept
{
    // The acquire loads pair with the release stores in setParam and setParamTime, so the value or
    // time stored before a stamp is seen together with it.
    const std::uint64_t valueStamp = slot.valueStamp.load(std::memory_order_acquire);
    const std::uint64_t timeStamp = slot.timeStamp.load(std::memory_order_acquire);
    const bool newValue = valueStamp != slot.appliedValue;
    const bool newTime = timeStamp != slot.appliedTime;

    auto applyValue = [&]() noexcept
    {
        slot.ramp.setTarget(slot.requestedValue.load(std::memory_order_relaxed));
        slot.appliedValue = valueStamp;
    };
    auto applyTime = [&]() noexcept
    {
        // Capping keeps the ramp's frame count within 32 bits.
        const double seconds = std::min(slot.requestedSeconds.load(std::memory_order_relaxed),
                                        longestRampSeconds(sampleRate));
        slot.ramp.setTime(seconds, sampleRate);
        slot.appliedTime = timeStamp;
    };

    // Requests made since the last block are replayed in the order they were made (the
    // last value and the last time of each parameter; earlier ones were never heard).
    if (newValue && newTime)
    {
        // Both stamps come from one counter, so the smaller one was requested first. A time
        // stamped 5 and a value stamped 7 apply the time first, then the value.
        if (timeStamp < valueStamp)
        {
            applyTime();
            applyValue();
        }
        else
        {
            applyValue();
            applyTime();
        }
    }
    else if (newValue)
    {
        applyValue();
    }
    else if (newTime)
    {
        applyTime();
    }
}

void ReverbBus::pushParamsToDsp() noexcept
{
    const auto& definitions = paramDefinitions();
    for (std::size_t i = 0; i < paramCount; ++i)
    {
        // Every ramp already holds a clamped value; the clamp keeps the DSP's input amount
        // within 0..100 whatever a ramp's rounding does.
        const double value =
            std::clamp(params[i].ramp.current, definitions[i].minimum, definitions[i].maximum);
        // The DSP takes floats, so each value is narrowed here.
        reverb.setParameter(definitions[i].dspParam, static_cast<float>(value));
    }
}

EngineStatus ReverbBus::run(double* outLeft, double* outRight, std::uint32_t frames) noexcept
{
    if (!initialised || blockFrames == 0)
        return EngineStatus::invalidState;
    if (outLeft == nullptr || outRight == nullptr)
        return EngineStatus::nullPointer;
    if (frames != blockFrames)
        return EngineStatus::invalidArgument;
    // From here on the block counts as spent: mixVoice and run refuse until the next prepareBlock.
    blockFrames = 0;

    // 1. Sends of voices that did not run this block still move along their ramps.
    for (std::uint32_t slot = 0; slot < voiceCount; ++slot)
    {
        // This keeps a voice that skipped a block in step with time, so its ramp does not resume
        // where it stopped.
        if (mixed[slot] == 0)
            sends[slot].advance(frames);
    }

    // 2. Parameter ramps move once per block; the DSP smooths per sample from there.
    for (ParamSlot& slot : params)
    {
        // Requests are applied before the ramp moves, so a request made before this block already
        // moves during it.
        applyParamRequests(slot);
        advanceRamp(slot.ramp, frames);
    }
    pushParamsToDsp();

    // 3. Gate: open on any send, close after `silenceLimit` frames without one.
    double gateTarget = gate.target;
    if (anySend)
    {
        silentFrames = 0;
        running = true;
        gateTarget = 1.0;
    }
    else
    {
        silentFrames += frames;
        // With silenceLimit 48000 and 512-frame blocks, the 94th silent block brings silentFrames
        // to 48128 and starts the fade-out.
        if (silentFrames >= silenceLimit)
            gateTarget = 0.0;
    }
    // setTarget is called only when the target changes, so a fade already under way is not
    // restarted each block.
    if (gateTarget != gate.target)
        gate.setTarget(gateTarget); // a linear ramp of `returnSteps` frames from here

    // 4. The DSP runs only while the return can be heard.
    if (running || gate.current > closedGain || gate.target > 0.0)
    {
        // The DSP runs until step 5 stops it, and also while the gate is still audible or opening,
        // so the tail fades out instead of being cut off.
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            dspInLeft[i] = static_cast<float>(sendLeft[i]);
            dspInRight[i] = static_cast<float>(sendRight[i]);
        }
        const float* inputs[2] = {dspInLeft.data(), dspInRight.data()};
        float* outputs[2] = {dspOutLeft.data(), dspOutRight.data()};
        reverb.compute(frames, inputs, outputs);
        computedFrames += frames;
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            const double g = gate.next();
            returnLeft[i] = static_cast<double>(dspOutLeft[i]);
            returnRight[i] = static_cast<double>(dspOutRight[i]);
            // The return is added to what outLeft and outRight already hold, so the caller must
            // fill them first.
            outLeft[i] += g * returnLeft[i];
            outRight[i] += g * returnRight[i];
        }
    }

    // 5. Fully faded and quiet long enough: stop computing, and forget the
    //    tail, so that the next send starts from silence instead of replaying
    //    the tail frozen at this moment. Clearing is one pass over the delay
    //    lines, once per close, with no allocation.
    if (gate.target == 0.0 && gate.current <= closedGain && silentFrames >= silenceLimit)
    {
        // running guards the clear, so it happens once per close and not on every later silent
        // block.
        if (running)
        {
            std::fill(returnLeft.begin(), returnLeft.end(), 0.0);
            std::fill(returnRight.begin(), returnRight.end(), 0.0);
            reverb.instanceClear();
        }
        running = false;
    }
    return EngineStatus::ok;
}

void ReverbBus::mixDryWet(double* outLeft, double* outRight, const double* inLeft,
                          const double* inRight, const double* dry, const double* wet,
                          std::uint32_t frames) noexcept
{
    // If any pointer is null, the call does nothing.
    if (outLeft == nullptr || outRight == nullptr || inLeft == nullptr || inRight == nullptr ||
        dry == nullptr || wet == nullptr)
        return;
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // outLeft and outRight come in holding the return and leave holding dry × input plus wet ×
        // return, with dry and wet read per frame.
        outLeft[i] = dry[i] * inLeft[i] + wet[i] * outLeft[i];
        outRight[i] = dry[i] * inRight[i] + wet[i] * outRight[i];
    }
}

EngineStatus ReverbBus::setSendLevel(std::uint32_t slot, double level) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (slot >= voiceCount)
        return EngineStatus::invalidVoiceId;
    return sends[slot].setLevel(level);
}

double ReverbBus::getSendLevel(std::uint32_t slot) const noexcept
{
    // Out-of-range slots read 0; this returns the level the send is heading to, while
    // getSendLevelCurrent returns where it is now.
    return slot < sends.size() ? sends[slot].targetLevel() : 0.0;
}

double ReverbBus::getSendLevelCurrent(std::uint32_t slot) const noexcept
{
    return slot < sends.size() ? sends[slot].level() : 0.0;
}

EngineStatus ReverbBus::clearSend(std::uint32_t slot) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (slot >= voiceCount)
        return EngineStatus::invalidVoiceId;
    sends[slot].clear();
    return EngineStatus::ok;
}

EngineStatus ReverbBus::setSendTime(double seconds) noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    // NaN and negative times are refused; an infinite time is capped by longestRampSeconds below.
    if (std::isnan(seconds) || seconds < 0.0)
        return EngineStatus::invalidArgument;
    // 0.05 s at 48000 Hz is 2400 frames, and 0 s gives 1. The request takes effect at the next
    // prepareBlock.
    const long long frames =
        std::llround(std::min(seconds, longestRampSeconds(sampleRate)) * sampleRate);
    requestedSendSteps.store(static_cast<std::uint32_t>(std::max(1LL, frames)),
                             std::memory_order_relaxed);
    return EngineStatus::ok;
}

EngineStatus ReverbBus::setParam(Param param, double value) noexcept
{
    const auto index = static_cast<std::size_t>(param);
    if (!initialised)
        return EngineStatus::invalidState;
    if (index >= paramCount || std::isnan(value))
        return EngineStatus::invalidArgument;
    const ParamDefinition& definition = paramDefinitions()[index];
    ParamSlot& slot = params[index];
    // The value is clamped to its row's range, and the stamp is stored after it with release
    // order. fetch_add plus 1 gives each request a stamp above every earlier one.
    slot.requestedValue.store(std::clamp(value, definition.minimum, definition.maximum),
                              std::memory_order_relaxed);
    slot.valueStamp.store(requestCounter.fetch_add(1, std::memory_order_relaxed) + 1,
                          std::memory_order_release);
    return EngineStatus::ok;
}

EngineStatus ReverbBus::setParamTime(Param param, double seconds) noexcept
{
    const auto index = static_cast<std::size_t>(param);
    if (!initialised)
        return EngineStatus::invalidState;
    if (index >= paramCount || std::isnan(seconds) || seconds < 0.0)
        return EngineStatus::invalidArgument;
    ParamSlot& slot = params[index];
    slot.requestedSeconds.store(seconds, std::memory_order_relaxed);
    // This uses the same stamping as setParam; the seconds are not capped here but when run
    // applies them.
    slot.timeStamp.store(requestCounter.fetch_add(1, std::memory_order_relaxed) + 1,
                         std::memory_order_release);
    return EngineStatus::ok;
}

double ReverbBus::getParam(Param param) const noexcept
{
    const auto index = static_cast<std::size_t>(param);
    // Returns the last requested value, which the ramp may not have reached yet; getParamCurrent
    // reads the ramp instead.
    return index < paramCount ? params[index].requestedValue.load(std::memory_order_relaxed) : 0.0;
}

double ReverbBus::getParamTime(Param param) const noexcept
{
    const auto index = static_cast<std::size_t>(param);
    return index < paramCount ? params[index].requestedSeconds.load(std::memory_order_relaxed)
                              : 0.0;
}

FVerbDSP::Param ReverbBus::dspParam(Param param) noexcept
{
    const auto index = static_cast<std::size_t>(param);
    // An out-of-range Param falls back to the first row's DSP parameter.
    return paramDefinitions()[index < paramCount ? index : 0].dspParam;
}

double ReverbBus::getParamCurrent(Param param) const noexcept
{
    const auto index = static_cast<std::size_t>(param);
    // Reads the ramp as the last run left it.
    return index < paramCount ? params[index].ramp.current : 0.0;
}

EngineStatus ReverbBus::setReverbPredelayMs(double ms) noexcept
{
    // Each setReverb wrapper forwards one Param to setParam, with its clamping and stamping.
    return setParam(Param::predelayMs, ms);
}

EngineStatus ReverbBus::setReverbInputAmount(double percent) noexcept
{
    return setParam(Param::inputAmount, percent);
}

EngineStatus ReverbBus::setReverbInputLowpassHz(double hz) noexcept
{
    return setParam(Param::inputLowpassHz, hz);
}

EngineStatus ReverbBus::setReverbInputHighpassHz(double hz) noexcept
{
    return setParam(Param::inputHighpassHz, hz);
}

EngineStatus ReverbBus::setReverbDampingHz(double hz) noexcept
{
    return setParam(Param::dampingHz, hz);
}

EngineStatus ReverbBus::setReverbModFrequencyHz(double hz) noexcept
{
    return setParam(Param::modFrequencyHz, hz);
}

EngineStatus ReverbBus::setReverbModDepthMs(double ms) noexcept
{
    return setParam(Param::modDepthMs, ms);
}

EngineStatus ReverbBus::setReverbPredelayTime(double seconds) noexcept
{
    // Each time wrapper forwards a ramp time in seconds for one Param to setParamTime, and run
    // applies it at its next block.
    return setParamTime(Param::predelayMs, seconds);
}

EngineStatus ReverbBus::setReverbInputAmountTime(double seconds) noexcept
{
    return setParamTime(Param::inputAmount, seconds);
}

EngineStatus ReverbBus::setReverbInputLowpassTime(double seconds) noexcept
{
    return setParamTime(Param::inputLowpassHz, seconds);
}

EngineStatus ReverbBus::setReverbInputHighpassTime(double seconds) noexcept
{
    return setParamTime(Param::inputHighpassHz, seconds);
}

EngineStatus ReverbBus::setReverbDampingTime(double seconds) noexcept
{
    return setParamTime(Param::dampingHz, seconds);
}

EngineStatus ReverbBus::setReverbModFrequencyTime(double seconds) noexcept
{
    return setParamTime(Param::modFrequencyHz, seconds);
}

EngineStatus ReverbBus::setReverbModDepthTime(double seconds) noexcept
{
    return setParamTime(Param::modDepthMs, seconds);
}

} // namespace vesk
