// The engine core: configuration, handles and slots, the block contract, the
// command queue, events, global gains, input routing and the real-time rule.
#include "AllocationCounter.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace vesk::test
{
namespace
{

constexpr double rate = 48000.0;

TEST(EngineConfiguration, RejectsZeroFieldsAndNonPositiveRates)
{
    // Each configuration has exactly one bad field, in the order sample rate, voice count, block
    // size. NaN gets its own entry because it fails every ordered comparison, so a plain "greater
    // than zero" test would let it through.
    const EngineConfig bad[] = {{0.0, 16, 1024},
                                {-48000.0, 16, 1024},
                                {std::nan(""), 16, 1024},
                                {48000.0, 0, 1024},
                                {48000.0, 16, 0}};
    for (const EngineConfig& config : bad)
    {
        // A fresh engine per configuration, so one refusal cannot leave state behind for the next.
        LoopEngine engine;
        EXPECT_EQ(engine.initialize(config), EngineStatus::invalidArgument)
            << config.sampleRate << " " << config.maxVoices << " " << config.maxBlockFrames;
        // A refused configuration must leave the engine uninitialised, not half set up.
        EXPECT_FALSE(engine.isInitialised());
    }
}

TEST(EngineConfiguration, EveryOperationNeedsInitialize)
{
    LoopEngine engine;
    double in[4] = {}, out[4] = {};
    // The block is input left, input right, output left, output right, frame count. out and out +
    // 2 give two separate two-frame outputs.
    EXPECT_EQ(engine.process({in, in, out, out + 2, 2}), EngineStatus::invalidState);
    EXPECT_EQ(engine.setRate(makeVoiceHandle(1, 0), 1.0), EngineStatus::invalidState);
    EXPECT_EQ(engine.setWetGainDb(0.0), EngineStatus::invalidState);
    EXPECT_EQ(engine.getDryGainDb().status, EngineStatus::invalidState);
    EngineEvent event;
    EXPECT_EQ(engine.drainEvents(&event, 1).status, EngineStatus::invalidState);
    std::vector<double> buffer(100);
    LoopCreateSpec spec;
    spec.bufferLeft = spec.bufferRight = buffer.data();
    spec.capacityFrames = 100;
    // 50 frames in a 100-frame buffer would be a valid spec, so only the missing initialize can
    // explain the refusal.
    spec.lengthSeconds = 50.0 / rate;
    EXPECT_EQ(engine.createLoop(spec).status, EngineStatus::invalidState);
}

TEST(EngineBlockContract, ZeroFramesOversizeBlocksAndNullPointers)
{
    // The maximum block size is 64 frames. The 65-element vectors allow a block exactly one frame
    // over the limit.
    EngineHarness h(rate, 64);
    std::vector<double> in(65, 0.25), outL(65, 7.0), outR(65, 7.0);
    EXPECT_EQ(h.engine.process({in.data(), in.data(), outL.data(), outR.data(), 0}),
              EngineStatus::ok);
    // The 7.0 fill is a sentinel: any write, even of silence, would change it.
    EXPECT_EQ(outL[0], 7.0) << "a 0-frame block leaves the outputs untouched";
    // 65 frames is one over the configured 64, so the whole block is refused rather than
    // truncated.
    EXPECT_EQ(h.engine.process({in.data(), in.data(), outL.data(), outR.data(), 65}),
              EngineStatus::invalidArgument);
    // A null input and a null output pointer both give nullPointer, a status distinct from the
    // oversize refusal.
    EXPECT_EQ(h.engine.process({nullptr, in.data(), outL.data(), outR.data(), 8}),
              EngineStatus::nullPointer);
    EXPECT_EQ(h.engine.process({in.data(), in.data(), outL.data(), nullptr, 8}),
              EngineStatus::nullPointer);
    // The clock has stayed at 0 through the zero-frame block and all three refused ones.
    EXPECT_EQ(h.engine.getSampleClock(), 0u) << "refused blocks do not advance the clock";
    EXPECT_EQ(h.engine.process({in.data(), in.data(), outL.data(), outR.data(), 64}),
              EngineStatus::ok);
    // The clock advances by exactly the frame count of each accepted block.
    EXPECT_EQ(h.engine.getSampleClock(), 64u);
}

TEST(EngineLoops, CreateRejectsWindowsThatDoNotFit)
{
    EngineHarness h;
    // 48,000 frames is 1 s at the test rate, so start plus length may total at most 1.0 s.
    std::vector<double> buffer(48000);
    struct Case
    {
        const char* what;
        double start;
        double length;
        double* left;
        EngineStatus expected;
    };
    // "fits exactly" ends at 24,000 + 24,000 = 48,000 frames, equal to the capacity. A length of
    // 0.51 ends at 48,480 and is refused. 0.4 / rate is 0.4 of a frame, which rounds to zero
    // frames. A null left buffer gives invalidArgument, not nullPointer.
    const Case cases[] = {
        {"fits exactly", 0.5, 0.5, buffer.data(), EngineStatus::ok},
        {"past the capacity", 0.5, 0.51, buffer.data(), EngineStatus::invalidArgument},
        {"zero length", 0.0, 0.0, buffer.data(), EngineStatus::invalidArgument},
        {"negative start", -0.1, 0.5, buffer.data(), EngineStatus::invalidArgument},
        {"NaN length", 0.0, std::nan(""), buffer.data(), EngineStatus::invalidArgument},
        {"rounds to no frames", 0.0, 0.4 / rate, buffer.data(), EngineStatus::invalidArgument},
        {"null buffer", 0.0, 0.5, nullptr, EngineStatus::invalidArgument},
    };
    for (const Case& c : cases)
    {
        LoopCreateSpec spec;
        spec.bufferLeft = c.left;
        spec.bufferRight = buffer.data();
        spec.capacityFrames = 48000;
        spec.startSeconds = c.start;
        spec.lengthSeconds = c.length;
        const EngineResult<VoiceHandle> result = h.engine.createLoop(spec);
        EXPECT_EQ(result.status, c.expected) << c.what;
        // A refused create must also return invalidVoiceHandle. Successful creates are destroyed
        // again, so no case uses up a slot needed by a later one.
        if (c.expected != EngineStatus::ok)
            EXPECT_EQ(result.value, invalidVoiceHandle) << c.what;
        else
            EXPECT_EQ(h.engine.destroyLoop(result.value), EngineStatus::ok);
    }
    // The default harness has 16 voices; the next test fills exactly that many.
    EXPECT_EQ(h.engine.getMaxVoices(), 16u);
}

TEST(EngineLoops, SeventeenthLoopIsRefusedAndSlotsFillInOrder)
{
    EngineHarness h;
    std::vector<VoiceHandle> handles;
    for (int i = 0; i < 16; ++i)
    {
        // The arguments are capacity, window start and length in seconds. Slots are handed out 0,
        // 1, 2, … and every slot starts at generation 1.
        handles.push_back(h.addLoop(0.1, 0.0, 0.05));
        EXPECT_EQ(voiceHandleSlot(handles.back()), static_cast<std::uint32_t>(i));
        EXPECT_EQ(voiceHandleGeneration(handles.back()), 1u);
    }
    std::vector<double> buffer(4800);
    LoopCreateSpec spec;
    spec.bufferLeft = spec.bufferRight = buffer.data();
    spec.capacityFrames = 4800;
    spec.lengthSeconds = 0.05;
    // With all 16 slots taken, a valid spec is refused with capacityExceeded instead of evicting a
    // voice.
    const EngineResult<VoiceHandle> seventeenth = h.engine.createLoop(spec);
    EXPECT_EQ(seventeenth.status, EngineStatus::capacityExceeded);
    EXPECT_EQ(seventeenth.value, invalidVoiceHandle);
}

TEST(EngineLoops, HandlesStayInvalidAfterTheirSlotIsReused)
{
    EngineHarness h;
    const VoiceHandle first = h.addLoop(0.1, 0.0, 0.05);
    const VoiceHandle neighbour = h.addLoop(0.1, 0.0, 0.05);
    ASSERT_EQ(h.engine.destroyLoop(first), EngineStatus::ok);
    // The second destroy of the same handle fails because that handle no longer names a live
    // voice.
    EXPECT_EQ(h.engine.destroyLoop(first), EngineStatus::invalidVoiceId);

    const VoiceHandle reused = h.addLoop(0.1, 0.0, 0.05);
    EXPECT_EQ(voiceHandleSlot(reused), voiceHandleSlot(first)) << "lowest free slot";
    // Slot 0 is reused at generation 2. The old generation-1 handle must be refused by every
    // operation while the new one and the untouched neighbour keep working.
    EXPECT_EQ(voiceHandleGeneration(reused), 2u);
    EXPECT_EQ(h.engine.setRate(first, 1.0), EngineStatus::invalidVoiceId);
    EXPECT_EQ(h.engine.transport(first, 2), EngineStatus::invalidVoiceId);
    EXPECT_EQ(h.engine.getWrapCount(first).status, EngineStatus::invalidVoiceId);
    EXPECT_EQ(h.engine.queueLoopWindow(first, 0.0, 0.01), EngineStatus::invalidVoiceId);
    EXPECT_EQ(h.engine.setRate(reused, 1.0), EngineStatus::ok);
    EXPECT_EQ(h.engine.setRate(neighbour, 1.0), EngineStatus::ok);

    // Handles built by hand that name no live voice are refused the same way as stale ones.
    const VoiceHandle malformed[] = {invalidVoiceHandle, makeVoiceHandle(0, 1),
                                     makeVoiceHandle(1, 16), makeVoiceHandle(1, 9)};
    for (VoiceHandle handle : malformed)
        EXPECT_EQ(h.engine.setRate(handle, 1.0), EngineStatus::invalidVoiceId) << handle;
}

TEST(EngineCommandQueue, The1025thPendingCommandIsRefusedAndReported)
{
    EngineHarness h;
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);
    h.run(64); // drains createLoop's own window command
    // Events are cleared so the counts below see only the 1,024 queued windows.
    h.events.clear();
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(h.engine.queueLoopWindow(loop, 0.0, 0.25), EngineStatus::ok) << i;
    // The queue holds 1,024 pending commands. The 1,025th is refused at the call and counted once.
    EXPECT_EQ(h.engine.queueLoopWindow(loop, 0.0, 0.25), EngineStatus::queueOverflow);
    EXPECT_EQ(h.engine.getCommandOverflowCount(), 1u);

    h.run(64);
    // A single 64-frame block applies all 1,024 queued windows.
    EXPECT_EQ(eventsOfKind(h.events, EngineEventKind::windowApplied).size(), 1024u);
    const auto trouble = eventsOfKind(h.events, EngineEventKind::commandTrouble);
    ASSERT_EQ(trouble.size(), 1u) << "the overflow is reported once";
    // The overflow is not tied to any voice, so its event carries noVoiceSlot.
    EXPECT_EQ(trouble[0].voiceSlot, noVoiceSlot);
    // After the block has drained the queue it accepts commands again.
    EXPECT_EQ(h.engine.queueLoopWindow(loop, 0.0, 0.25), EngineStatus::ok) << "room again";
}

TEST(EngineCommandQueue, QueuedWindowsAreValidatedWhenQueued)
{
    EngineHarness h;
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);
    struct Case
    {
        double start;
        double end;
        EngineStatus expected;
    };
    // The loop's capacity is 1 s. An end of 1.0 fits, 1.01 does not. An empty window, a negative
    // start, an infinite end and a NaN start are all refused on the calling thread, before
    // anything is queued.
    const Case cases[] = {
        {0.0, 1.0, EngineStatus::ok},
        {0.5, 0.5, EngineStatus::invalidArgument},
        {-0.1, 0.5, EngineStatus::invalidArgument},
        {0.0, 1.01, EngineStatus::invalidArgument},
        {0.0, std::numeric_limits<double>::infinity(), EngineStatus::invalidArgument},
        {std::nan(""), 0.5, EngineStatus::invalidArgument}};
    for (const Case& c : cases)
        EXPECT_EQ(h.engine.queueLoopWindow(loop, c.start, c.end), c.expected)
            << c.start << ".." << c.end;
}

TEST(EngineCommandQueue, StaleWindowIsDroppedWithoutSilencingOtherLoops)
{
    // A window queued for a loop that is destroyed before the next block is
    // reported as command trouble; every other loop keeps sounding.
    EngineHarness h;
    h.setInput([](std::uint64_t) { return 0.5; });
    const VoiceHandle doomed = h.addLoop(1.0, 0.0, 0.5);
    const VoiceHandle survivor = h.addLoop(1.0, 0.0, 0.5);
    // Only the survivor's tape holds a 0.25-amplitude sine, so output after the destroy can only
    // come from it.
    auto& tape = h.storage(survivor).left;
    for (std::size_t i = 0; i < tape.size(); ++i)
        tape[i] = 0.25 * std::sin(0.05 * static_cast<double>(i));
    ASSERT_EQ(h.engine.transport(survivor, 2), EngineStatus::ok);
    // 2,048 frames let the survivor get going before the stale command is set up.
    h.run(2048);
    ASSERT_EQ(h.engine.queueLoopWindow(doomed, 0.0, 0.25), EngineStatus::ok);
    // Destroying after queueing leaves a command in the queue whose handle is already stale when
    // the next block reads it.
    ASSERT_EQ(h.engine.destroyLoop(doomed), EngineStatus::ok);
    h.events.clear();
    h.run(1024);
    EXPECT_EQ(h.engine.getLastCommandError(), EngineStatus::invalidVoiceId);
    const auto trouble = eventsOfKind(h.events, EngineEventKind::commandTrouble);
    ASSERT_EQ(trouble.size(), 1u);
    // The trouble event names the slot the destroyed loop used to occupy.
    EXPECT_EQ(trouble[0].voiceSlot, voiceHandleSlot(doomed));
    EXPECT_TRUE(eventsOfKind(h.events, EngineEventKind::windowApplied).empty());
    double peak = 0.0;
    // The peak is taken over the last 1,024 output frames, the ones produced after the stale
    // command was dropped.
    for (std::size_t i = h.outLeft.size() - 1024; i < h.outLeft.size(); ++i)
        peak = std::max(peak, std::abs(h.outLeft[i]));
    EXPECT_GT(peak, 0.1) << "the surviving loop still plays";
}

TEST(EngineEvents, EveryKindAtItsBlockOffset)
{
    // One loop of 1,000 frames, played and recorded from frame 0 of the third
    // block, stopped during the fourth; each event must land on its frame.
    EngineHarness h(rate, 512);
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 1000.0 / rate);
    const std::uint32_t slot = voiceHandleSlot(loop);
    // The record fade is 100 frames.
    ASSERT_EQ(h.engine.setRecordFadeTime(loop, 100.0 / rate), EngineStatus::ok);
    h.run(1024);
    h.events.clear();
    // Actions fire at absolute clock times. The harness splits the block at 1,700, so blocks start
    // at 1,024, 1,536, 1,700, 2,212 and so on.
    h.run(3000, {{1024, [&](LoopEngine& e) { e.transport(loop, 4); }},
                 {1700, [&](LoopEngine& e) { e.setRecordEnabled(loop, false); }}});

    const auto flags = eventsOfKind(h.events, EngineEventKind::flagsChanged);
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0].time, 1024u);
    EXPECT_EQ(flags[0].blockOffset, 0u);
    EXPECT_EQ(flags[1].time, 1700u) << "the stop's flag change, at the split block's start";

    const auto stopping = eventsOfKind(h.events, EngineEventKind::recordStopping);
    ASSERT_EQ(stopping.size(), 1u);
    EXPECT_EQ(stopping[0].time, 1700u);
    EXPECT_EQ(stopping[0].blockOffset, 0u);

    // Post-roll 100 frames, then the 480-frame ramp-out ends on its last frame.
    const auto finished = eventsOfKind(h.events, EngineEventKind::recordFinished);
    ASSERT_EQ(finished.size(), 1u);
    // The finish is at 2,279. That is in the block starting at 2,212, at offset (2,279 − 1,700) %
    // 512 = 67.
    EXPECT_EQ(finished[0].time, 1700u + 100u + 479u);
    EXPECT_EQ(finished[0].blockOffset, (1700u + 100u + 479u - 1700u) % 512u);

    // The head started at frame 1024 and wraps on its 1,000th frame.
    const auto wraps = eventsOfKind(h.events, EngineEventKind::wrap);
    ASSERT_GE(wraps.size(), 2u);
    EXPECT_EQ(wraps[0].time, 1024u + 999u);
    EXPECT_EQ(wraps[1].time, 1024u + 1999u);
    // The first wrap is at 2,023, inside the block that starts at 1,700, at offset 323.
    EXPECT_EQ(wraps[0].blockOffset, (2023u - 1700u) % 512u);
    EXPECT_EQ(wraps[0].voiceSlot, slot);

    h.events.clear();
    ASSERT_EQ(h.engine.queueLoopWindow(loop, 0.0, 500.0 / rate), EngineStatus::ok);
    h.run(512);
    const auto applied = eventsOfKind(h.events, EngineEventKind::windowApplied);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].blockOffset, 0u);
    // The 3,000 frames end the clock at 4,024. The window applies at the start of the next block,
    // offset 0.
    EXPECT_EQ(applied[0].time, 4024u);
}

TEST(EngineEvents, DrainArgumentsAndOrder)
{
    EngineHarness h;
    EngineEvent events[4];
    // Draining into null with zero room is allowed and yields nothing. Null with room is refused.
    EXPECT_EQ(h.engine.drainEvents(nullptr, 0).value, 0u);
    EXPECT_EQ(h.engine.drainEvents(nullptr, 4).status, EngineStatus::invalidArgument);

    // Two loops wrapping in the same block: sorted by time, then slot.
    const VoiceHandle a = h.addLoop(0.1, 0.0, 300.0 / rate);
    const VoiceHandle b = h.addLoop(0.1, 0.0, 200.0 / rate);
    // The run and drain clear any events left over from creating the loops, so only the 700-frame
    // block's events remain.
    h.run(64);
    h.engine.drainEvents(events, 4);
    h.engine.transport(a, 2);
    h.engine.transport(b, 2);
    EngineBlock block;
    std::vector<double> in(1024), out(2048);
    // The block goes straight to the engine, so its events stay queued for the drain below. The
    // 2,048-frame output is split into two 1,024-frame halves.
    block = {in.data(), in.data(), out.data(), out.data() + 1024, 700};
    ASSERT_EQ(h.engine.process(block), EngineStatus::ok);
    EngineEvent drained[16];
    const std::uint32_t n = h.engine.drainEvents(drained, 16).value;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> wraps;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        if (drained[i].kind == 0)
            wraps.emplace_back(drained[i].blockOffset, drained[i].voiceSlot);
    }
    // Loop b (slot 1, 200 frames) wraps at offsets 199, 399 and 599. Loop a (slot 0, 300 frames)
    // wraps at 299 and 599. The tie at 599 is ordered by slot.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {
        {199, 1}, {299, 0}, {399, 1}, {599, 0}, {599, 1}};
    EXPECT_EQ(wraps, expected);
}

TEST(EngineGlobalGains, DefaultsClampsAndSmoothing)
{
    EngineHarness h(rate, 256);
    EXPECT_EQ(h.engine.getInputGainDb().value, 0.0);
    EXPECT_EQ(h.engine.getDryGainDb().value, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(h.engine.getWetGainDb().value, 0.0);
    EXPECT_EQ(h.engine.setDryGainDb(std::nan("")), EngineStatus::invalidArgument);
    EXPECT_EQ(h.engine.setDryGainDb(30.0), EngineStatus::ok);
    // 30 dB is clamped to the 24 dB ceiling and reads back clamped.
    EXPECT_EQ(h.engine.getDryGainDb().value, 24.0);
    EXPECT_EQ(h.engine.setDryGainTime(-1.0), EngineStatus::invalidArgument);
    EXPECT_EQ(h.engine.setDryGainTime(std::nan("")), EngineStatus::invalidArgument);

    // Dry -inf (the default) passes nothing of the input.
    h.setInput([](std::uint64_t) { return 0.5; });
    ASSERT_EQ(h.engine.setDryGainDb(-std::numeric_limits<double>::infinity()), EngineStatus::ok);
    h.run(256);
    // No loops exist and the dry gain is −inf, so nothing reaches the output.
    EXPECT_EQ(h.outLeft.back(), 0.0);

    // A new gain applies on the next frame until a time is set ...
    ASSERT_EQ(h.engine.setDryGainDb(0.0), EngineStatus::ok);
    h.run(1);
    EXPECT_EQ(h.outLeft.back(), 0.5);
    // ... and then ramps in exactly round(time x rate) frames.
    ASSERT_EQ(h.engine.setDryGainTime(100.0 / rate), EngineStatus::ok);
    ASSERT_EQ(h.engine.setDryGainDb(-6.0), EngineStatus::ok);
    // The output must follow the dry ramp alone. Setting the input gain to −inf and back to 0
    // before the block must leave no trace on it.
    ASSERT_EQ(h.engine.setInputGainDb(-std::numeric_limits<double>::infinity()), EngineStatus::ok);
    ASSERT_EQ(h.engine.setInputGainDb(0.0), EngineStatus::ok);
    const std::size_t start = h.outLeft.size();
    h.run(200);
    // −6 dB is a linear factor of about 0.501, so the target is about 0.2506.
    const double target = 0.5 * std::pow(10.0, -6.0 / 20.0);
    // Index 49 is the 50th ramp frame, 50 of 100. Halfway along the linear ramp gives 0.5 +
    // (target − 0.5) × 0.5.
    EXPECT_NEAR(h.outLeft[start + 49], 0.5 + (target - 0.5) * 0.5, 1e-12) << "halfway";
    EXPECT_GT(h.outLeft[start + 98], target);
    EXPECT_EQ(h.outLeft[start + 99], target) << "arrives exactly on the 100th frame";
    EXPECT_EQ(h.outLeft[start + 150], target);
}

TEST(EngineRouting, LoopsHearEachOtherOneBlockLateAndNeverThemselves)
{
    EngineHarness h(rate, 128);
    h.setInput([](std::uint64_t) { return 1.0; });
    // The source's left channel is filled with a tone below. The listener's tape starts silent, so
    // anything written there came through the route.
    const VoiceHandle source = h.addLoop(1.0, 0.0, 0.5, 0.0);
    const VoiceHandle listener = h.addLoop(1.0, 0.0, 0.5);
    // The source plays a tone; the listener records only what it hears from
    // the source, left at half gain, right not at all.
    auto& src = h.storage(source).left;
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = 0.5 * std::sin(0.03 * static_cast<double>(i));
    ASSERT_EQ(h.engine.setInputGains(listener, 0.0, 0.0), EngineStatus::ok);
    // The listener is silent, so the engine's output is the source's output.
    ASSERT_EQ(h.engine.setVolumeDb(listener, -std::numeric_limits<double>::infinity(), 0.0),
              EngineStatus::ok);
    // The route gain is 0.5 for the left channel and 0 for the right. Routing a loop to itself is
    // refused.
    ASSERT_EQ(h.engine.setInputRoute(listener, source, 0.5, 0.0), EngineStatus::ok);
    EXPECT_EQ(h.engine.setInputRoute(listener, listener, 1.0, 1.0), EngineStatus::invalidArgument);
    ASSERT_EQ(h.engine.transport(source, 2), EngineStatus::ok);
    ASSERT_EQ(h.engine.transport(listener, 4), EngineStatus::ok);
    h.run(1280);

    // The listener's head started at frame 0, position 0: it writes the
    // input of frame t at t - 8, and frame t of block b hears frame t - 128
    // of the source's output.
    const auto& heardLeft = h.storage(listener).left;
    const auto& heardRight = h.storage(listener).right;
    // The dry gain is at its −inf default and the listener is muted, so outLeft holds only the
    // source's output.
    for (std::size_t t = 512; t < 1280; t += 37) // after the 480-frame ramp-in
    {
        // The non-zero check keeps the next comparison from passing trivially as 0 == 0.
        ASSERT_NE(h.outLeft[t - 128], 0.0);
        EXPECT_EQ(heardLeft[t - 8], 0.5 * h.outLeft[t - 128]) << "frame " << t;
        EXPECT_EQ(heardRight[t - 8], 0.0) << "frame " << t;
    }
}

TEST(EngineRealTime, ProcessAllocatesNothing)
{
    // Setup happens before the counter exists: loops, routes, filters, notes, a warm-up run, and
    // every buffer including the drain array sized to the ring.
    EngineHarness h;
    h.setInput([](std::uint64_t i) { return std::sin(0.01 * static_cast<double>(i)); });
    std::vector<VoiceHandle> loops;
    for (int i = 0; i < 4; ++i)
    {
        loops.push_back(h.addLoop(2.0, 0.1, 0.3));
        h.engine.setRate(loops.back(), i % 2 ? -1.3 : 2.5);
        h.engine.transport(loops.back(), 4);
    }
    h.engine.setInputRoute(loops[0], loops[1], 0.5, 0.5);
    // The whole chain: notes, tape-stop glide, filters, volume, pan, send.
    h.engine.setSendLevel(loops[1], 0.3);
    h.engine.setPostLowpass(loops[2], 3000.0);
    h.engine.setPostHighpass(loops[2], 100.0);
    h.engine.setBassBoost(loops[3], 6.0);
    h.engine.setTapeStopMode(loops[3], 3);
    h.engine.setPan(loops[0], 0.3, 0.1);
    h.engine.noteOn(loops[1], 67, 100);
    h.run(1024);
    std::vector<double> in(1024, 0.1), outL(1024), outR(1024);
    std::vector<EngineEvent> drained(EventRing::capacity);
    // Every call inside this scope is counted: the blocks, the mid-run control calls and the
    // drains. All of them must allocate nothing.
    ScopedAllocationCounter counter;
    for (int block = 0; block < 40; ++block)
    {
        if (block == 10)
            h.engine.queueLoopWindow(loops[2], 0.05, 0.2);
        if (block == 20)
            h.engine.setRecordEnabled(loops[0], false);
        if (block == 25)
            h.engine.jumpToFraction(loops[3], 0.4);
        if (block == 30)
        {
            h.engine.noteOn(loops[2], 48, 100);
            h.engine.transport(loops[3], 3);
            h.engine.setVolumeDb(loops[2], -3.0, 0.2);
            h.engine.setReverbPredelayMs(40.0);
        }
        ASSERT_EQ(h.engine.process({in.data(), in.data(), outL.data(), outR.data(), 1024}),
                  EngineStatus::ok);
        // Draining into the preallocated array keeps the event ring from filling over the 40
        // blocks.
        h.engine.drainEvents(drained.data(), static_cast<std::uint32_t>(drained.size()));
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(EngineThreads, OperationsFromAnotherThreadApplyAtTheNextBlock)
{
    EngineHarness h(rate, 64);
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);
    h.run(64); // this thread is now the audio thread
    std::thread other(
        [&]
        {
            EXPECT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
            // Argument checks run on the caller's thread, so the NaN rate is refused at once even
            // though valid changes wait for a block.
            EXPECT_EQ(h.engine.setRate(loop, std::nan("")), EngineStatus::invalidArgument)
                << "validated on the calling thread";
            EXPECT_EQ(h.engine.setWetGainDb(-6.0), EngineStatus::ok);
        });
    other.join();
    // The transport call succeeded, but its effect waits for the next process call.
    EXPECT_FALSE(h.engine.findVoice(loop)->isPlaybackEnabled()) << "not before the block";
    // A global gain's stored value is visible at once, ahead of the audio thread applying it.
    EXPECT_EQ(h.engine.getWetGainDb().value, -6.0) << "the stored level is readable at once";
    h.events.clear();
    h.run(64);
    EXPECT_TRUE(h.engine.findVoice(loop)->isPlaybackEnabled());
    // Starting playback begins with a fade-in state rather than at full level.
    EXPECT_EQ(h.engine.findVoice(loop)->getHeads().activeHead().state, HeadState::fadeIn);
}

TEST(EnginePublishedPosition, FollowsTheHeadAndTheParkPosition)
{
    // Blocks are 100 frames.
    EngineHarness h(rate, 100);
    const VoiceHandle loop = h.addLoop(1.0, 0.25, 0.5);
    // The window starts at 0.25 s. Creating the loop resets its head there and publishes that
    // position before any block runs.
    EXPECT_EQ(h.engine.getPublishedPosition(loop).value.seconds, 0.25) << "reset publishes";
    h.engine.transport(loop, 2);
    h.run(1000);
    const PositionSnapshot playing = h.engine.getPublishedPosition(loop).value;
    EXPECT_EQ(playing.time, 1000u);
    // 1,000 frames at rate 1 move the head 1,000 / 48,000 s past the window start.
    EXPECT_DOUBLE_EQ(playing.seconds, 0.25 + 1000.0 / rate);
    h.engine.transport(loop, 3);
    h.run(2000);
    // After the second transport call and 2,000 more frames, the published position has not moved.
    EXPECT_DOUBLE_EQ(h.engine.getPublishedPosition(loop).value.seconds, 0.25 + 1000.0 / rate)
        << "a stopped loop reports where it stopped";
}

} // namespace
} // namespace vesk::test
