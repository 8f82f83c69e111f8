/*
 * Runs the loop engine's audio blocks and sets up, rebuilds and removes its loops. `initialize`
 * sizes every table and scratch buffer once, and `process` then runs a fixed order per block:
 * queued commands, smoothed global gains, each active voice's routed input, the voices, the
 * reverb, and the dry and wet mix. Each slot owns one `maxBlockFrames`-long stripe of
 * `voiceOutput*`, and `previousOutput*` points into the same stripes, so routing reads the
 * previous block's audio before the voices overwrite it. `DirectAccess` and `claimAudioThread`
 * share a spin flag that lets threads touch voices directly only until a block has claimed the
 * audio thread.
 */
#include "LoopEngine.h"

#include "EngineMath.h"
#include "FloatingPointMode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace vesk
{

namespace
{
// The dry default in dB; its smoother is reset to the matching linear gain of 0, and 0 dB pairs
// with linear 1.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
// Frame counts and window bounds are 32-bit.
constexpr double maxFrames = 4294967295.0;
} // namespace

// The stored dB values and the linear smoothers must agree, so input and wet start at 1 and dry
// starts at silence.
LoopEngine::LoopEngine()
{
    gainDb[static_cast<int>(GlobalGain::input)].store(0.0);
    gainDb[static_cast<int>(GlobalGain::dry)].store(minusInfinity);
    gainDb[static_cast<int>(GlobalGain::wet)].store(0.0);
    inputSmoother.reset(1.0);
    drySmoother.reset(0.0);
    wetSmoother.reset(1.0);
}

LoopEngine::~LoopEngine() = default;

EngineStatus LoopEngine::initialize(const EngineConfig& config)
{
    // The negated comparison also rejects a NaN rate, which `config.sampleRate <= 0.0` would let
    // through.
    if (!(config.sampleRate > 0.0) || config.maxVoices == 0 || config.maxBlockFrames == 0)
        return EngineStatus::invalidArgument;

    // Cleared first so that a reverb failure further down returns with the engine still
    // uninitialised, even though the tables are already resized.
    initialised = false;
    sampleRate = config.sampleRate;
    maxVoices = config.maxVoices;
    maxBlockFrames = config.maxBlockFrames;
    // A cleared audio thread makes `DirectAccess` treat callers as "before the first block" again
    // until the next `process`.
    sampleClock.store(0, std::memory_order_release);
    audioThread.store(std::thread::id{}, std::memory_order_release);
    commands.reset();
    events.reset();
    commandError = EngineStatus::ok;
    reportedCommandOverflow = 0;

    registry.initialize(maxVoices);
    matrix.initialize(maxVoices);
    buffers.initialize(maxVoices);
    voices = std::make_unique<Voice[]>(maxVoices);
    // One bit per slot, 64 per word, rounded up; for example, 65 voices need 2 words.
    activeBits.assign((maxVoices + 63) / 64, 0);

    // One stripe per slot; for example, 8 voices × 512 frames gives 4,096 doubles per channel.
    const std::size_t voiceFrames = static_cast<std::size_t>(maxVoices) * maxBlockFrames;
    voiceOutputLeft.assign(voiceFrames, 0.0);
    voiceOutputRight.assign(voiceFrames, 0.0);
    routedLeft.assign(voiceFrames, 0.0);
    routedRight.assign(voiceFrames, 0.0);
    // These alias the output stripes rather than copying them. Step 5 of `process` reads them
    // before step 7 overwrites the stripes, so they still hold the previous block.
    previousOutputLeft.resize(maxVoices);
    previousOutputRight.resize(maxVoices);
    for (std::uint32_t slot = 0; slot < maxVoices; ++slot)
    {
        previousOutputLeft[slot] = voiceOutputLeft.data() + std::size_t(slot) * maxBlockFrames;
        previousOutputRight[slot] = voiceOutputRight.data() + std::size_t(slot) * maxBlockFrames;
    }
    gainedLeft.assign(maxBlockFrames, 0.0);
    gainedRight.assign(maxBlockFrames, 0.0);
    dryGains.assign(maxBlockFrames, 0.0);
    wetGains.assign(maxBlockFrames, 1.0);
    activeSlots.assign(maxVoices, 0);

    gainDb[static_cast<int>(GlobalGain::input)].store(0.0);
    gainDb[static_cast<int>(GlobalGain::dry)].store(minusInfinity);
    gainDb[static_cast<int>(GlobalGain::wet)].store(0.0);
    // With `steps` at 1, `reset` leaves no ramp, and any smoothing time set before
    // re-initialisation is dropped until a new one is set.
    for (LinearSmoother* smoother : {&inputSmoother, &drySmoother, &wetSmoother})
        smoother->steps = 1;
    inputSmoother.reset(1.0);
    drySmoother.reset(0.0);
    wetSmoother.reset(1.0);

    // The reverb is sized last. On failure its status is returned and `initialised` stays false.
    const EngineStatus reverbStatus = reverb.initialize(sampleRate, maxBlockFrames, maxVoices);
    if (reverbStatus != EngineStatus::ok)
        return reverbStatus;

    // Read the diagnostics switch here, outside the audio thread, once.
    if (HeadDebugLog::environmentEnabled() && !headDebug.isEnabled())
        headDebug.startStandardErrorWriter();

    initialised = true;
    return EngineStatus::ok;
}

// Access depends on the caller. The audio thread always gets direct access. Once another thread
// has run a block, the caller gets none. The same thread re-entering gets nested access, because
// spinning on the flag it already holds would never end.
LoopEngine::DirectAccess::DirectAccess(const LoopEngine& owner) noexcept : engine(owner)
{
    const std::thread::id self = std::this_thread::get_id();
    const std::thread::id audio = engine.audioThread.load(std::memory_order_acquire);
    if (audio == self)
    {
        access = Access::audioThread;
        return;
    }
    if (audio != std::thread::id{})
        return;
    if (engine.directAccessHolder.load(std::memory_order_relaxed) == self)
    {
        access = Access::nested;
        return;
    }
    // No block has run yet: threads touching voices take turns, and the
    // first block waits for the one in progress. If that block started
    // meanwhile, go through the queue or the boards like any other thread.
    while (engine.directAccessLock.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    // This is checked again under the flag because `claimAudioThread` stores the id before it
    // takes the flag. If a block claimed the thread while this one spun, this caller backs out
    // with no access.
    if (engine.audioThread.load(std::memory_order_acquire) == std::thread::id{})
    {
        // The holder id is what lets a nested `DirectAccess` on this thread skip the spin above.
        engine.directAccessHolder.store(self, std::memory_order_relaxed);
        access = Access::beforeFirstBlock;
        return;
    }
    engine.directAccessLock.store(false, std::memory_order_release);
}

LoopEngine::DirectAccess::~DirectAccess()
{
    // Only the outermost "before first block" access holds the flag. Nested and audio-thread
    // access leave it untouched.
    if (access != Access::beforeFirstBlock)
        return;
    engine.directAccessHolder.store(std::thread::id{}, std::memory_order_relaxed);
    engine.directAccessLock.store(false, std::memory_order_release);
}

// The id is stored before the flag is taken. After the flag is taken and released, any earlier
// direct-access holder has finished, and any later one sees the id and backs out. Only a change of
// audio thread pays this wait.
void LoopEngine::claimAudioThread() noexcept
{
    const std::thread::id self = std::this_thread::get_id();
    if (audioThread.load(std::memory_order_relaxed) == self)
        return;
    audioThread.store(self, std::memory_order_release);
    // A thread that took direct access before seeing this finishes first.
    while (directAccessLock.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    directAccessLock.store(false, std::memory_order_release);
}

// Checks the engine first, then the handle, so an uninitialised engine reports "invalid_state" for
// every handle.
EngineStatus LoopEngine::checkHandle(VoiceHandle handle) const noexcept
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (!registry.isValid(handle))
        return EngineStatus::invalidVoiceId;
    return EngineStatus::ok;
}

// The position is published in seconds. For example, 24,000 frames at 48,000 Hz give 0.5 s,
// stamped with `time`.
void LoopEngine::publish(std::uint32_t slot, std::uint64_t time) noexcept
{
    const Voice& voice = voices[slot];
    registry.position(slot).write(voice.publishedPositionFrames() / sampleRate, time);
}

// Process -----------------------------------------------------------------

EngineStatus LoopEngine::process(const EngineBlock& block) noexcept
{
    // Subnormal numbers become zero for the block, whatever mode the caller
    // runs in; the caller's mode comes back on return.
    const ScopedFlushDenormals flushDenormals;
    // All checks run before `claimAudioThread`, so a rejected call never takes the audio-thread
    // role.
    if (!initialised)
        return EngineStatus::invalidState;
    const std::uint32_t frames = block.frameCount;
    if (frames == 0)
        return EngineStatus::ok;
    if (block.inputLeft == nullptr || block.inputRight == nullptr || block.outputLeft == nullptr ||
        block.outputRight == nullptr)
        return EngineStatus::nullPointer;
    if (frames > maxBlockFrames)
        return EngineStatus::invalidArgument;

    claimAudioThread();
    // A relaxed load is enough because only this thread advances `sampleClock`.
    const std::uint64_t now = sampleClock.load(std::memory_order_relaxed);

    // 2. Commands queued since the last block.
    commandError = EngineStatus::ok;
    // Commands are drained before the gain loop, so a gain change queued since the last block
    // starts ramping in this block.
    drainCommands(frames);

    // 3. Global gains, per frame.
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // Each smoother advances exactly one frame per frame. The input gain scales the raw input
        // here, so both the voices' main gains and the dry path see the already-gained input.
        const double in = inputSmoother.next();
        gainedLeft[i] = in * block.inputLeft[i];
        gainedRight[i] = in * block.inputRight[i];
        dryGains[i] = drySmoother.next();
        wetGains[i] = wetSmoother.next();
    }

    // 4. Active slots in ascending order.
    std::uint32_t activeCount = 0;
    // The slots are listed in ascending order, which the cursor walk in step 7 relies on to match
    // `activeSlots[nextActive]` against `slot`.
    for (std::uint32_t slot = 0; slot < maxVoices; ++slot)
    {
        if ((activeBits[slot / 64] >> (slot % 64)) & 1u)
            activeSlots[activeCount++] = slot;
    }

    // 5. What every voice hears: the input and the others' previous block.
    for (std::uint32_t a = 0; a < activeCount; ++a)
    {
        const std::uint32_t slot = activeSlots[a];
        const std::size_t base = std::size_t(slot) * maxBlockFrames;
        // Each destination writes its routed input into its own stripe of
        // `routedLeft`/`routedRight`, at the same offset as its output stripe.
        matrix.computeRoutedInput(slot, activeSlots.data(), activeCount, gainedLeft.data(),
                                  gainedRight.data(), previousOutputLeft.data(),
                                  previousOutputRight.data(), frames, routedLeft.data() + base,
                                  routedRight.data() + base);
    }

    // 6. Clear the mix and the reverb sends.
    std::fill(block.outputLeft, block.outputLeft + frames, 0.0);
    // Cleared because the voices are summed into these buffers below.
    std::fill(block.outputRight, block.outputRight + frames, 0.0);
    EngineStatus status = reverb.prepareBlock(frames);
    if (status != EngineStatus::ok)
        return status;

    // 7. Voices.
    std::uint32_t nextActive = 0;
    for (std::uint32_t slot = 0; slot < maxVoices; ++slot)
    {
        const std::size_t base = std::size_t(slot) * maxBlockFrames;
        double* outL = voiceOutputLeft.data() + base;
        double* outR = voiceOutputRight.data() + base;
        // An inactive slot's stripe is zeroed, so next block's routing and its stored block end
        // read silence rather than stale audio.
        if (nextActive >= activeCount || activeSlots[nextActive] != slot)
        {
            std::fill(outL, outL + frames, 0.0);
            std::fill(outR, outR + frames, 0.0);
            continue;
        }
        ++nextActive;
        Voice& voice = voices[slot];
        // The voice's clock is the sample time of this block's first frame.
        voice.setClock(now);
        voice.process(frames, routedLeft.data() + base, routedRight.data() + base, outL, outR);
        publishWrittenRanges(slot);
        status = reverb.mixVoice(slot, outL, outR);
        if (status != EngineStatus::ok)
            return status;
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            block.outputLeft[i] += outL[i];
            block.outputRight[i] += outR[i];
        }
        // Stamped with `now + frames`, the time at the end of this block, because the published
        // position is where the head stands after the block.
        publish(slot, now + frames);
        // The heads, notes and rate other threads read, and a clear they
        // asked for.
        publishReadouts(slot);
    }

    // 8. Remember each voice's block end for the next block's routing.
    for (std::uint32_t slot = 0; slot < maxVoices; ++slot)
    {
        // `frames` is at least 1 here, so the index stays inside the slot's stripe; for example,
        // slot 2 with 512-frame stripes and 256 frames gives 2 × 512 + 255 = 1279. Every slot
        // stores its end, including inactive ones, which store 0.
        const std::size_t last = std::size_t(slot) * maxBlockFrames + frames - 1;
        matrix.storeBlockEnd(slot, {voiceOutputLeft[last], voiceOutputRight[last]}, frames);
    }

    // 9. The reverb return.
    status = reverb.run(block.outputLeft, block.outputRight, frames);
    if (status != EngineStatus::ok)
        return status;

    // 10. Dry input and wet mix.
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // For example, dry gain 0 and wet gain 1 leave only the voice and reverb mix, and dry gain
        // 1 adds the gained input on top.
        block.outputLeft[i] = dryGains[i] * gainedLeft[i] + wetGains[i] * block.outputLeft[i];
        block.outputRight[i] = dryGains[i] * gainedRight[i] + wetGains[i] * block.outputRight[i];
    }

    // The release store publishes the new clock for `getSampleClock`'s acquire load, after all of
    // this block's work.
    sampleClock.store(now + frames, std::memory_order_release);
    return EngineStatus::ok;
}

// Loops -------------------------------------------------------------------

EngineResult<VoiceHandle> LoopEngine::createLoop(const LoopCreateSpec& spec) noexcept
{
    // The default answer for every validation failure before a slot is taken.
    EngineResult<VoiceHandle> result{EngineStatus::invalidArgument, invalidVoiceHandle};

    // 1. The window must fit the buffer.
    if (!(sampleRate > 0.0) || !(spec.startSeconds >= 0.0) || !(spec.lengthSeconds > 0.0))
        return result;
    const double startFrames = spec.startSeconds * sampleRate;
    const double lengthFrames = spec.lengthSeconds * sampleRate;
    // The frame counts are bounded before `llround`, so their sum fits in a `long long` and each
    // value fits the 32-bit window fields.
    if (!(startFrames <= maxFrames) || !(lengthFrames <= maxFrames))
        return result;
    const long long s = std::llround(startFrames);
    const long long n = std::llround(lengthFrames);
    // For example, at 48,000 Hz a start of 1 s and a length of 2 s give s = 48,000 and n = 96,000,
    // which needs a capacity of at least 144,000 frames.
    if (n <= 0 || n > spec.capacityFrames || s + n > spec.capacityFrames)
        return result;
    // A NaN gain or fade time is refused here, before any slot is taken.
    for (double value : {spec.inputGainLeft, spec.inputGainRight, spec.inputWriteGain,
                         spec.bufferKeepGain, spec.fadeSeconds})
    {
        if (std::isnan(value))
            return result;
    }

    // 2. A slot.
    if (!initialised)
        return {EngineStatus::invalidState, invalidVoiceHandle};
    VoiceHandle handle = invalidVoiceHandle;
    const EngineStatus allocated = registry.allocate(handle);
    if (allocated != EngineStatus::ok)
        return {allocated, invalidVoiceHandle};
    const std::uint32_t slot = voiceHandleSlot(handle);
    VoiceSetup setup;
    setup.sampleRate = sampleRate;
    setup.bufferLeft = spec.bufferLeft;
    setup.bufferRight = spec.bufferRight;
    setup.capacity = spec.capacityFrames;
    setup.windowStart = static_cast<std::uint32_t>(s);
    setup.windowEnd = static_cast<std::uint32_t>(s + n);
    setup.fadeSeconds = spec.fadeSeconds;
    setup.slot = slot;
    Voice& voice = voices[slot];
    const EngineStatus initStatus = voice.initialize(setup);
    if (initStatus != EngineStatus::ok)
    {
        // Nothing else has been touched yet, so giving back the slot is enough to undo the
        // allocation.
        registry.release(slot);
        return {initStatus, invalidVoiceHandle};
    }
    voice.attach(&events, &headDebug);
    voice.setClock(sampleClock.load(std::memory_order_relaxed));
    buffers.registerLoop(slot, spec.bufferLeft, spec.bufferRight, spec.capacityFrames,
                         setup.windowStart, setup.windowEnd);
    // A reused slot may still carry routes from its previous occupant, so its row and column are
    // cleared before it goes active.
    matrix.clearSlot(slot);
    activeBits[slot / 64] |= std::uint64_t{1} << (slot % 64);

    // 3. Gains, note envelope and tape-stop mode.
    matrix.setMainGain(slot, spec.inputGainLeft, spec.inputGainRight);
    voice.noteVoices().setNoteEnvelope(spec.noteAttack, spec.noteDecay, spec.noteSustain,
                                       spec.noteRelease, spec.mellotron, spec.noteStartPercent);
    voice.tapeStopRamp().setMode(spec.tapeStopMode);
    EngineStatus status = voice.setInputWriteGain(spec.inputWriteGain);
    if (status == EngineStatus::ok)
        status = voice.setBufferKeepGain(spec.bufferKeepGain);

    // 4. Stopped, window set, head at its start. Structural, so applied
    //    here and now whatever thread this is.
    if (status == EngineStatus::ok)
        status = applyResetLoopWindow(slot, voice, spec.startSeconds, spec.lengthSeconds);
    if (status != EngineStatus::ok)
    {
        // From here on the slot is registered and active, so failures unwind through
        // `destroyLoop`, which clears every table touched above.
        destroyLoop(handle);
        return {status, invalidVoiceHandle};
    }
    // Publishes the new voice's first read-out board, so other threads can read it before its
    // first block.
    voice.publishReadouts();
    return {EngineStatus::ok, handle};
}

EngineStatus LoopEngine::changeSampleRate(double rate, std::span<const LoopRebase> loops)
{
    if (!initialised)
        return EngineStatus::invalidState;
    if (!(rate > 0.0) || !std::isfinite(rate))
        return EngineStatus::invalidArgument;

    // 1. Every live voice exactly once, each with consistent positions.
    std::vector<bool> named(maxVoices, false);
    for (const LoopRebase& loop : loops)
    {
        if (checkHandle(loop.handle) != EngineStatus::ok)
            return EngineStatus::invalidArgument;
        const std::uint32_t slot = voiceHandleSlot(loop.handle);
        if (named[slot] || loop.bufferLeft == nullptr || loop.bufferRight == nullptr ||
            loop.capacity == 0 || !(loop.windowStart < loop.windowEnd) ||
            loop.windowEnd > loop.capacity || loop.touchedStart > loop.touchedEnd ||
            loop.touchedEnd > loop.capacity || !std::isfinite(loop.positionFrames) ||
            !std::isfinite(loop.rateRatio) ||
            (loop.hasRecordedRegion &&
             (!(loop.recordedStart < loop.recordedEnd) || loop.recordedEnd > loop.capacity)))
            return EngineStatus::invalidArgument;
        named[slot] = true;
    }
    // Every active slot must have an entry, so no live voice is left at the old rate.
    for (std::uint32_t slot = 0; slot < maxVoices; ++slot)
        if (((activeBits[slot / 64] >> (slot % 64)) & 1u) != 0 && !named[slot])
            return EngineStatus::invalidArgument;

    // 2. The rate and everything sized by it.
    const EngineStatus reverbStatus = reverb.initialize(rate, maxBlockFrames, maxVoices);
    if (reverbStatus != EngineStatus::ok)
        return reverbStatus;
    // Commands still queued carry seconds, not frames: they apply at the new
    // rate on the next block as they would have at the old one.
    sampleRate = rate;

    // 3. Each voice rebuilt in its own slot, so its handle stays valid.
    for (const LoopRebase& loop : loops)
    {
        const std::uint32_t slot = voiceHandleSlot(loop.handle);
        Voice& voice = voices[slot];
        const double fadeSeconds = voice.getFadeSeconds();
        // The voice is rebuilt in place, so every setting returns to its default. Only the fade
        // time is read beforehand and carried across.
        std::destroy_at(&voice);
        std::construct_at(&voice);
        VoiceSetup setup;
        setup.sampleRate = rate;
        setup.bufferLeft = loop.bufferLeft;
        setup.bufferRight = loop.bufferRight;
        setup.capacity = loop.capacity;
        setup.windowStart = loop.windowStart;
        setup.windowEnd = loop.windowEnd;
        setup.fadeSeconds = fadeSeconds;
        setup.slot = slot;
        voice.initialize(setup);
        voice.attach(&events, &headDebug);
        voice.setClock(sampleClock.load(std::memory_order_relaxed));
        voice.setRateRatio(loop.rateRatio);
        if (loop.hasRecordedRegion)
            voice.setRecordedRange(loop.recordedStart, loop.recordedEnd);
        // The written range covers the window, as for a new loop, and
        // whatever holds sound beyond it.
        const bool touched = loop.touchedStart < loop.touchedEnd;
        voice.setWrittenRange(touched ? std::min(loop.windowStart, loop.touchedStart) : loop.windowStart,
                              touched ? std::max(loop.windowEnd, loop.touchedEnd) : loop.windowEnd);
        voice.setTouchedRange(loop.touchedStart, loop.touchedEnd);
        // Validation guaranteed `windowStart < windowEnd`, so the range is valid. For example,
        // position 7,000 in the window [1000, 5000) becomes 4,999.
        const double position = std::clamp(loop.positionFrames, double(loop.windowStart),
                                            double(loop.windowEnd) - 1.0);
        voice.jumpToFrames(position);
        buffers.registerLoop(slot, loop.bufferLeft, loop.bufferRight, loop.capacity,
                             loop.windowStart, loop.windowEnd);
        publishWrittenRanges(slot);
        // Stamped with the current clock, because no block has run since the rebuild.
        publish(slot, sampleClock.load(std::memory_order_relaxed));
        voice.publishReadouts();
    }
    return EngineStatus::ok;
}

EngineStatus LoopEngine::destroyLoop(VoiceHandle handle) noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return status;
    const std::uint32_t slot = voiceHandleSlot(handle);
    // The slot is released and its active bit cleared before the voice is reset, so the next
    // `process` skips it. The reverb send, the routes and the buffer-table entry are then cleared
    // as well.
    registry.release(slot);
    activeBits[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
    std::destroy_at(&voices[slot]);
    std::construct_at(&voices[slot]);
    reverb.clearSend(slot);
    matrix.clearSlot(slot);
    buffers.clear(slot);
    return EngineStatus::ok;
}

// Events ------------------------------------------------------------------

EngineResult<std::uint32_t> LoopEngine::drainEvents(EngineEvent* destination,
                                                    std::uint32_t capacity) noexcept
{
    // A capacity of 0 returns before the null check, so a null destination with capacity 0 is
    // still "ok".
    if (!initialised)
        return {EngineStatus::invalidState, 0};
    if (capacity == 0)
        return {EngineStatus::ok, 0};
    if (destination == nullptr)
        return {EngineStatus::invalidArgument, 0};
    return {EngineStatus::ok, events.drain(destination, capacity)};
}

// Diagnostics -------------------------------------------------------------

void LoopEngine::setHeadDiagnosticsSink(HeadDebugLog::Sink sink, void* context)
{
    headDebug.useSink(sink, context);
}

std::uint32_t LoopEngine::flushHeadDiagnostics()
{
    return headDebug.flush();
}

// Read access -------------------------------------------------------------

const Voice* LoopEngine::findVoice(VoiceHandle handle) const noexcept
{
    if (checkHandle(handle) != EngineStatus::ok)
        return nullptr;
    // A valid handle maps to its slot, and the voice in that slot is returned.
    return &voices[voiceHandleSlot(handle)];
}

EngineResult<BufferEntry> LoopEngine::getBufferEntry(VoiceHandle handle) const noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return {status, {}};
    return {EngineStatus::ok, buffers.entry(voiceHandleSlot(handle))};
}

EngineResult<std::uint64_t> LoopEngine::getWrapCount(VoiceHandle handle) const noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return {status, 0};
    return {EngineStatus::ok, voices[voiceHandleSlot(handle)].getWrapCount()};
}

EngineResult<bool> LoopEngine::isRecording(VoiceHandle handle) const noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return {status, false};
    return {EngineStatus::ok, voices[voiceHandleSlot(handle)].isRecordEnabled()};
}

EngineResult<PositionSnapshot> LoopEngine::getPublishedPosition(VoiceHandle handle) const noexcept
{
    const EngineStatus status = checkHandle(handle);
    if (status != EngineStatus::ok)
        return {status, {}};
    // Read from the registry's published snapshot, not from the voice, so this read never touches
    // audio-thread state.
    return {EngineStatus::ok, registry.position(voiceHandleSlot(handle)).read()};
}

} // namespace vesk
