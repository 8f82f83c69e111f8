// The grid surface: what each key does in each mode, the menu column, the
// connection step and the release of a loop's notes, through a recording
// GridActions. Also: nothing on the dispatch path allocates, and the device
// thread can queue while the audio thread dispatches.
#include "GridSurface.h"
#include "HeapTraffic.h"
#include "RecordingGridActions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesk
{
namespace
{

using test::RecordingGridActions;
using Lines = std::vector<std::string>;

constexpr VoiceHandle loopA = 1;
constexpr VoiceHandle loopB = 2;

/// A 16 x 8 grid (two tiles) with loops A and B.
struct SurfaceFixture : ::testing::Test
{
    GridSurface surface;
    RecordingGridActions actions;
    std::vector<VoiceHandle> loops{loopA, loopB};
    double clock = 10.0;

    void key(int x, int y, bool down)
    {
        surface.queueKey(x, y, down, 16, clock);
        surface.dispatch(loops, 0.0, actions);
    }
    void tap(int x, int y)
    {
        key(x, y, true);
        key(x, y, false);
    }
    Lines take()
    {
        Lines out = actions.lines();
        actions.clear();
        return out;
    }
};

TEST_F(SurfaceFixture, IsoKeyPlaysItsNoteOnTheTilesLoopAndBindsTheKey)
{
    key(9, 3, true);
    EXPECT_EQ(take(), (Lines{"noteOn 2 43"}));
    EXPECT_EQ(surface.heldNoteLoop(1, 43), loopB);
    EXPECT_EQ(surface.bindings().find(loopB, 43), (GridCell{9, 3}));
    key(9, 3, false);
    EXPECT_EQ(take(), (Lines{"noteOff 2 43"}));
    EXPECT_EQ(surface.heldNoteLoop(1, 43), invalidVoiceHandle);
}

TEST_F(SurfaceFixture, HeldNoteIsReleasedOnTheLoopThatStartedIt)
{
    key(1, 0, true); // tile 0, loop A, note 48
    loops = {loopB, loopA};
    key(1, 0, false);
    EXPECT_EQ(take(), (Lines{"noteOn 1 48", "noteOff 1 48"}));
}

TEST_F(SurfaceFixture, SliceTapJumpsAndHoldWithTapSetsTheWindow)
{
    key(0, 1, true); // menu row 1: live_slice
    EXPECT_EQ(surface.mode(0), TileMode::liveSlice);
    tap(1, 0);
    EXPECT_EQ(take(), (Lines{"jump 1 0.0000"}));
    key(7, 7, true);
    tap(1, 0);
    EXPECT_EQ(take(), (Lines{"window 1 0.0000 1.0000"}));
    key(7, 7, false); // the last held pad: a jump to its own position
    EXPECT_EQ(take(), (Lines{"jump 1 1.0000"}));
}

TEST_F(SurfaceFixture, MixTapOnRowSevenSilencesAndHoldWithTapSweepsPan)
{
    key(0, 2, true); // live_mix
    tap(4, 7);
    EXPECT_EQ(take(), (Lines{"mix 1 0.000 -inf -160.000", "lfo 1"}));

    key(1, 2, true);  // hold column 1 (pan -1), row 2 (0 dB)
    key(7, 2, true);  // tap column 7 (pan 1)
    key(7, 2, false);
    ASSERT_EQ(actions.lfos.size(), 1u);
    const GridLfoUpdate sweep = actions.lfos[0];
    EXPECT_EQ(take(), (Lines{"mix 1 1.000 0.000 0.000", "lfo 1"}));
    EXPECT_EQ(sweep.pan, 1.0);
    EXPECT_TRUE(sweep.panLfo.present && sweep.panLfo.enable);
    EXPECT_DOUBLE_EQ(sweep.panLfo.min, -1.0);
    EXPECT_DOUBLE_EQ(sweep.panLfo.max, 1.0);
    EXPECT_TRUE(sweep.volumeLfo.present);
    EXPECT_FALSE(sweep.volumeLfo.enable); // same row: no level sweep

    key(1, 2, false); // the end of the gesture: the sweep goes on
    EXPECT_TRUE(take().empty());

    tap(4, 2); // a later single tap stops it
    ASSERT_EQ(actions.lfos.size(), 1u);
    EXPECT_FALSE(actions.lfos[0].panLfo.enable);
    EXPECT_TRUE(actions.lfos[0].panLfo.present);
}

TEST_F(SurfaceFixture, RateHoldAndTapSetsTheTappedRateAndSweepsBetweenBoth)
{
    key(0, 3, true); // live_rate
    key(7, 0, true); // hold +2
    key(4, 0, true);
    key(4, 0, false); // tap pad (4, 0): q(1)
    ASSERT_EQ(actions.lfos.size(), 1u);
    EXPECT_EQ(actions.lfos[0].rate, 1.0);
    EXPECT_TRUE(actions.lfos[0].rateLfo.enable);
    EXPECT_DOUBLE_EQ(actions.lfos[0].rateLfo.min, 1.0);
    EXPECT_DOUBLE_EQ(actions.lfos[0].rateLfo.max, 2.0);
    EXPECT_EQ(take(), (Lines{"rate 1 1.0000", "lfo 1"}));
}

TEST_F(SurfaceFixture, LeavingIsoReleasesHeldNotesAtOnce)
{
    key(1, 0, true);
    key(2, 0, true);
    take();
    key(0, 1, true); // live_slice
    EXPECT_EQ(take(), (Lines{"noteOff 1 48", "noteOff 1 53"}));
    EXPECT_FALSE(surface.bindings().find(loopA, 48).has_value());
    key(1, 0, false); // pressed in iso: its release belongs to iso, not to slice
    EXPECT_EQ(take(), Lines{});
}

TEST_F(SurfaceFixture, AReleaseBelongsToTheModeThatSawThePress)
{
    // Pressed in one mode, released after the menu changed the tile's mode:
    // the new mode's action never fires.
    struct Case
    {
        int fromRow, toRow;
    };
    for (const Case c : {Case{1, 2}, Case{2, 3}, Case{3, 1}, Case{2, 1}})
    {
        key(0, c.fromRow, true);
        key(3, 4, true);
        key(0, c.toRow, true);
        take();
        key(3, 4, false);
        EXPECT_EQ(take(), Lines{}) << "from menu row " << c.fromRow << " to " << c.toRow;
        // A pad pressed and released in the new mode works as ever.
        tap(3, 4);
        EXPECT_FALSE(take().empty()) << "menu row " << c.toRow;
    }
}

TEST_F(SurfaceFixture, TilesWithoutALoopOnlyChangeMode)
{
    loops = {loopA};
    key(9, 3, true);
    key(8, 7, true); // play
    key(8, 6, true); // record
    key(8, 4, true); // pattern record
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(surface.pattern(1).recording);
    key(8, 2, true);
    EXPECT_EQ(surface.mode(1), TileMode::liveMix);
}

TEST_F(SurfaceFixture, MenuRowsSixAndSevenRecordAndPlayTheLoop)
{
    key(8, 6, true);
    key(8, 6, false); // menu releases do nothing
    key(8, 7, true);
    EXPECT_EQ(take(), (Lines{"toggleRecord 2", "togglePlay 2"}));
}

TEST_F(SurfaceFixture, PatternRecordsPadsAndPlaysThemBack)
{
    key(0, 4, true); // arm
    clock = 20.0;
    key(1, 0, true);
    clock = 20.5;
    key(1, 0, false);
    clock = 21.0;
    key(0, 5, true); // finish and play
    take();
    const GridPattern p = surface.pattern(0);
    EXPECT_TRUE(p.playing);
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_DOUBLE_EQ(p.duration, 0.5);
    surface.advancePatterns(loops, 0.3, actions);
    surface.advancePatterns(loops, 0.3, actions); // wraps at 0.5 s: the note again
    EXPECT_EQ(take(), (Lines{"noteOn 1 48", "noteOff 1 48", "noteOn 1 48"}));
}

TEST_F(SurfaceFixture, AStoppedPatternReleasesTheNotesItLeftOn)
{
    // A pattern whose note is on when it stops (menu row 5), and one whose
    // loop goes while its note sounds: neither note hangs.
    key(0, 4, true); // arm
    clock = 20.0;
    key(1, 0, true);
    clock = 20.8;
    key(1, 0, false);
    clock = 21.0;
    key(0, 5, true); // finish (1 s) and play
    take();
    surface.advancePatterns(loops, 0.3, actions); // the note on, its release at 0.8 s still ahead
    EXPECT_EQ(take(), (Lines{"noteOn 1 48"}));
    key(0, 5, true); // stop
    take();
    surface.advancePatterns(loops, 0.02, actions);
    EXPECT_EQ(take(), (Lines{"noteOff 1 48"}));
    surface.advancePatterns(loops, 0.02, actions);
    EXPECT_EQ(take(), Lines{}) << "released once";

    key(0, 5, true); // play again from the start
    take();
    surface.advancePatterns(loops, 0.3, actions);
    EXPECT_EQ(take(), (Lines{"noteOn 1 48"}));
    surface.releaseLoop(loopA, actions);
    EXPECT_EQ(take(), (Lines{"noteOff 1 48"}));
}

TEST_F(SurfaceFixture, ConnectionChangeReleasesNotesAndStopsGridSweeps)
{
    surface.checkConnection(true, 16, 8, loops, actions); // first connect
    key(1, 0, true);
    key(8, 2, true); // tile 1: live_mix
    key(9, 2, true);
    key(15, 2, true);
    key(15, 2, false); // sweep on tile 1
    take();
    surface.checkConnection(true, 16, 8, loops, actions); // unchanged
    EXPECT_TRUE(take().empty());
    surface.checkConnection(false, 0, 0, loops, actions);
    ASSERT_EQ(actions.lfos.size(), 1u);
    EXPECT_EQ(actions.lfos[0].voice, loopB);
    EXPECT_TRUE(actions.lfos[0].panLfo.present && !actions.lfos[0].panLfo.enable);
    EXPECT_TRUE(actions.lfos[0].volumeLfo.present && !actions.lfos[0].volumeLfo.enable);
    EXPECT_FALSE(actions.lfos[0].rateLfo.present);
    EXPECT_EQ(take(), (Lines{"noteOff 1 48", "lfo 2"}));
    EXPECT_FALSE(surface.bindings().find(loopA, 48).has_value());
}

TEST_F(SurfaceFixture, ReleasingALoopStopsItsHeldNotesOnly)
{
    key(1, 0, true);
    key(9, 0, true);
    take();
    surface.releaseLoop(loopA, actions);
    EXPECT_EQ(take(), (Lines{"noteOff 1 48"}));
    EXPECT_FALSE(surface.bindings().find(loopA, 48).has_value());
    EXPECT_TRUE(surface.bindings().find(loopB, 48).has_value());
    EXPECT_EQ(surface.heldNoteLoop(1, 48), loopB);
}

TEST_F(SurfaceFixture, PatternsSurviveExportAndImportStopped)
{
    key(0, 4, true);
    key(1, 0, true);
    clock = 11.0;
    key(0, 5, true);
    ASSERT_TRUE(surface.pattern(0).playing);
    const std::string text = surface.exportPatterns();
    GridSurface other;
    std::string error;
    ASSERT_TRUE(other.importPatterns(text, error)) << error;
    EXPECT_FALSE(other.pattern(0).playing);
    EXPECT_EQ(other.pattern(0).events, surface.pattern(0).events);
    EXPECT_EQ(other.exportPatterns(), text);

    // Tiles beyond the loop tiles are kept for the next export.
    ASSERT_TRUE(other.importPatterns(R"({"40":{"durationSeconds":1,"events":[{"timeSeconds":0}]}})", error));
    EXPECT_NE(other.exportPatterns().find("\"40\""), std::string::npos);
    EXPECT_FALSE(other.importPatterns("{broken", error));
    EXPECT_NE(other.exportPatterns().find("\"40\""), std::string::npos);
}

TEST_F(SurfaceFixture, DispatchPlaybackAndConnectionStepNeverAllocate)
{
    key(0, 4, true); // arm a pattern on tile 0 (before counting)
    key(8, 2, true); // tile 1: live_mix
    take();
    const int presses[][2] = {{1, 0}, {2, 3}, {9, 1}, {15, 6}, {10, 2}};
    for (const auto& p : presses)
        surface.queueKey(p[0], p[1], true, 16, clock);
    for (const auto& p : presses)
        surface.queueKey(p[0], p[1], false, 16, clock + 0.3);
    surface.queueKey(0, 5, true, 16, clock + 0.5);
    test::ScopedHeapTraffic heap;
    surface.dispatch(loops, 0.5, actions);
    surface.advancePatterns(loops, 0.3, actions);
    surface.checkConnection(true, 16, 8, loops, actions);
    EXPECT_EQ(heap.allocations(), 0u);
    EXPECT_EQ(heap.frees(), 0u);
    EXPECT_GE(actions.calls.size(), 10u);
}

TEST(GridSurfaceThreads, DeviceThreadQueuesWhileAudioThreadDispatches)
{
    GridSurface surface;
    RecordingGridActions actions;
    const std::vector<VoiceHandle> loops{loopA, loopB};
    constexpr int presses = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> consumed{0};
    std::thread device(
        [&]
        {
            for (int i = 0; i < presses; ++i)
            {
                // No player outruns the audio thread by hundreds of keys.
                while (i - consumed.load() > 200)
                    std::this_thread::yield();
                surface.queueKey(1 + i % 7, i % 8, true, 16, i * 0.001);
                surface.queueKey(1 + i % 7, i % 8, false, 16, i * 0.001);
            }
            done = true;
        });
    int ons = 0, offs = 0;
    auto count = [&]
    {
        for (const auto& call : actions.calls)
        {
            const std::string line = call.str();
            ons += line.rfind("noteOn", 0) == 0 ? 1 : 0;
            offs += line.rfind("noteOff", 0) == 0 ? 1 : 0;
        }
        actions.clear();
        consumed = offs;
    };
    while (!done)
    {
        surface.dispatch(loops, 0.0, actions);
        count();
    }
    device.join();
    surface.dispatch(loops, 0.0, actions);
    count();
    EXPECT_EQ(ons, presses);
    EXPECT_EQ(offs, presses);
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(surface.heldNoteLoop(0, note), invalidVoiceHandle) << note;
}

} // namespace
} // namespace vesk

namespace vesk
{
namespace
{

TEST(GridSurfaceDebugLog, EveryStepLogsOneLineWithItsPrefix)
{
    std::vector<std::string> lines;
    GridSurface surface([&](const std::string& line) { lines.push_back(line); });
    test::RecordingGridActions actions;
    const std::vector<VoiceHandle> loops{loopA};
    auto key = [&](int x, int y, bool down, double t)
    {
        surface.queueKey(x, y, down, 8, t);
        surface.dispatch(loops, 0.5, actions);
    };
    key(0, 4, true, 1.0);
    key(1, 0, true, 2.0);
    key(1, 0, false, 2.74);
    key(0, 4, true, 3.1);
    const std::vector<std::string> expected{
        "[MONOME_PATTERN] queue_input pressed=1 x=0 y=4 tile=0",
        "[MONOME_PATTERN] dispatch_events count=1",
        "[MONOME_PATTERN] menu start_pattern_record tile=0",
        "[MONOME_PATTERN] queue_input pressed=1 x=1 y=0 tile=0",
        "[MONOME_PATTERN] dispatch_events count=1",
        "[MONOME_PATTERN] live_iso tile=0 down note_on note=48",
        "[MONOME_PATTERN] record_action tile=0 note_on note=48 raw=0.000000 q=0.000000 events=1 duration=0.000000",
        "[MONOME_PATTERN] queue_input pressed=0 x=1 y=0 tile=0",
        "[MONOME_PATTERN] dispatch_events count=1",
        "[MONOME_PATTERN] live_iso tile=0 up note_off note=48",
        "[MONOME_PATTERN] record_action tile=0 note_off note=48 raw=0.740000 q=0.500000 events=2 duration=0.500000",
        "[MONOME_PATTERN] queue_input pressed=1 x=0 y=4 tile=0",
        "[MONOME_PATTERN] dispatch_events count=1",
        "[MONOME_PATTERN] menu stop_pattern_record tile=0",
        "[MONOME_PATTERN] record_stop tile=0 keep=1 events=2 duration=1.500000",
        "[MONOME_PATTERN] record_event tile=0 idx=0 t=0.000000 note_on note=48",
        "[MONOME_PATTERN] record_event tile=0 idx=1 t=0.500000 note_off note=48",
    };
    EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace vesk
