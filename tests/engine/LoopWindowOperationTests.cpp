// The window operations as a musician reaches them: move the start, change
// the length, set the window by fractions, reset it, and jump by fraction of
// the recorded region.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vesk::test
{
namespace
{

// Frames per second. Window times in the cases convert to frames as llround(seconds × rate).
constexpr double rate = 48000.0;

TEST(LoopWindowOperations, EachOperationMovesTheWindowItSays)
{
    // Capacity 10 s, window [2 s, 5 s); the window reads back after a block.
    struct Case
    {
        const char* what;
        std::function<EngineStatus(LoopEngine&, VoiceHandle)> operation;
        EngineStatus expected;
        double start;
        double end;
    };
    // The window is 2 s to 5 s, 3 s long. A start of 9 s is clamped to 7 s so the 3 s length ends
    // at the 10 s capacity. Fractions 0.25 and 0.5 give 2 + 0.75 = 2.75 and 2 + 1.5 = 3.5.
    // Fractions are clamped to 0..1, but an inverted or NaN pair is refused. A length of 8.5 from
    // 2 s and a reset at 9 s plus 1.5 s both end past 10 s. Refused cases must leave the window at
    // 2 s to 5 s.
    const Case cases[] = {
        {"start moves, length kept",
         [](LoopEngine& e, VoiceHandle v) { return e.setLoopStart(v, 4.0); }, EngineStatus::ok, 4.0,
         7.0},
        {"start stops where the length still fits",
         [](LoopEngine& e, VoiceHandle v) { return e.setLoopStart(v, 9.0); }, EngineStatus::ok, 7.0,
         10.0},
        {"negative start", [](LoopEngine& e, VoiceHandle v) { return e.setLoopStart(v, -1.0); },
         EngineStatus::invalidArgument, 2.0, 5.0},
        {"length changes, start kept",
         [](LoopEngine& e, VoiceHandle v) { return e.setLoopLength(v, 1.5); }, EngineStatus::ok,
         2.0, 3.5},
        {"length past the buffer",
         [](LoopEngine& e, VoiceHandle v) { return e.setLoopLength(v, 8.5); },
         EngineStatus::invalidArgument, 2.0, 5.0},
        {"zero length", [](LoopEngine& e, VoiceHandle v) { return e.setLoopLength(v, 0.0); },
         EngineStatus::invalidArgument, 2.0, 5.0},
        {"fractions of the window",
         [](LoopEngine& e, VoiceHandle v) { return e.setLoopWindowFraction(v, 0.25, 0.5); },
         EngineStatus::ok, 2.75, 3.5},
        {"fractions clamped to 0..1",
         [](LoopEngine& e, VoiceHandle v) { return e.setLoopWindowFraction(v, -3.0, 2.0); },
         EngineStatus::ok, 2.0, 5.0},
        {"fractions in the wrong order",
         [](LoopEngine& e, VoiceHandle v) { return e.setLoopWindowFraction(v, 0.5, 0.25); },
         EngineStatus::invalidArgument, 2.0, 5.0},
        {"NaN fraction",
         [](LoopEngine& e, VoiceHandle v) { return e.setLoopWindowFraction(v, std::nan(""), 0.5); },
         EngineStatus::invalidArgument, 2.0, 5.0},
        {"reset", [](LoopEngine& e, VoiceHandle v) { return e.resetLoopWindow(v, 1.0, 0.5); },
         EngineStatus::ok, 1.0, 1.5},
        {"reset past the buffer",
         [](LoopEngine& e, VoiceHandle v) { return e.resetLoopWindow(v, 9.0, 1.5); },
         EngineStatus::invalidArgument, 2.0, 5.0},
    };
    for (const Case& c : cases)
    {
        // A fresh harness per case, so each operation starts from the same 2 s to 5 s window.
        EngineHarness h(rate, 512);
        const VoiceHandle loop = h.addLoop(10.0, 2.0, 3.0);
        // The first block applies the window command queued by createLoop, so the operation under
        // test acts on a settled window.
        h.run(512);
        EXPECT_EQ(c.operation(h.engine, loop), c.expected) << c.what;
        // A second block applies whatever the operation queued before the window is read back.
        h.run(512);
        const BufferEntry entry = h.engine.getBufferEntry(loop).value;
        EXPECT_EQ(entry.windowStart, std::llround(c.start * rate)) << c.what;
        EXPECT_EQ(entry.windowEnd, std::llround(c.end * rate)) << c.what;
        const Voice* voice = h.engine.findVoice(loop);
        // The voice's own window must agree with the buffer entry, not just the stored record.
        EXPECT_EQ(voice->getWindowStart(), entry.windowStart) << c.what;
        EXPECT_EQ(voice->getWindowEnd(), entry.windowEnd) << c.what;
    }
}

TEST(LoopWindowOperations, ResetStopsEverythingAndPutsTheHeadAtTheStart)
{
    EngineHarness h(rate, 512);
    const VoiceHandle loop = h.addLoop(10.0, 2.0, 3.0);
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    // 4,800 frames (0.1 s) get the head moving, so the reset has a running loop to stop.
    h.run(4800);
    ASSERT_EQ(h.engine.resetLoopWindow(loop, 6.0, 1.0), EngineStatus::ok);
    h.run(48000);
    const Voice* voice = h.engine.findVoice(loop);
    EXPECT_FALSE(voice->isPlaybackEnabled());
    EXPECT_FALSE(voice->isRecordEnabled());
    EXPECT_FALSE(voice->getHeads().isRunning());
    // 6 s at 48,000 frames per second is head position 288,000 frames.
    EXPECT_EQ(voice->getHeads().activeHead().position, 6.0 * rate);
    EXPECT_DOUBLE_EQ(h.engine.getPublishedPosition(loop).value.seconds, 6.0);
}

TEST(LoopWindowOperations, FractionsMeasureAgainstTheRecordedRegion)
{
    // A recording that stops sets the recorded region to the window; a
    // smaller window afterwards still measures fractions against the region.
    EngineHarness h(rate, 512);
    // The window is 2 s to 6 s. Ending the recording at 500 frames makes that 4 s span the
    // recorded region.
    const VoiceHandle loop = h.addLoop(10.0, 2.0, 4.0);
    h.run(1000, {{0, [&](LoopEngine& e) { e.transport(loop, 4); }},
                 {500, [&](LoopEngine& e) { e.transport(loop, 5); }}});
    ASSERT_TRUE(h.engine.findVoice(loop)->hasRecordedRegion());
    ASSERT_EQ(h.engine.queueLoopWindow(loop, 3.0, 4.0), EngineStatus::ok);
    h.run(512);
    // Fractions are measured against the region, not the 3 s to 4 s window: 2 + 0.5 × 4 = 4 s and
    // 2 + 0.75 × 4 = 5 s. Measuring against the window would give 3.5 s and 3.75 s instead.
    ASSERT_EQ(h.engine.setLoopWindowFraction(loop, 0.5, 0.75), EngineStatus::ok);
    h.run(512);
    const BufferEntry entry = h.engine.getBufferEntry(loop).value;
    EXPECT_EQ(entry.windowStart, 4.0 * rate);
    EXPECT_EQ(entry.windowEnd, 5.0 * rate);
    ASSERT_EQ(h.engine.jumpToFraction(loop, 0.125), EngineStatus::ok);
    // The jump is against the region, 2 + 0.125 × 4 = 2.5 s. The test expects it to be published
    // without running a block.
    EXPECT_DOUBLE_EQ(h.engine.getPublishedPosition(loop).value.seconds, 2.5);
    EXPECT_EQ(h.engine.jumpToFraction(loop, std::nan("")), EngineStatus::invalidArgument);
    // Unlike setLoopWindowFraction, seekFraction refuses an out-of-range fraction instead of
    // clamping it.
    EXPECT_EQ(h.engine.seekFraction(loop, 1.5), EngineStatus::invalidArgument);
    ASSERT_EQ(h.engine.seekFraction(loop, 0.5), EngineStatus::ok);
    // The seek measures against the current 4 s to 5 s window: 4 + 0.5 × 1 = 4.5 s. Against the
    // region it would be 4 s.
    EXPECT_DOUBLE_EQ(h.engine.getPublishedPosition(loop).value.seconds, 4.5);
}

} // namespace
} // namespace vesk::test
