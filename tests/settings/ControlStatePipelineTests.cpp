// The control-state pipeline: queue ordering, removals, replacements,
// publication, and writers racing the audio thread's take.
#include "ControlStatePipeline.h"
#include "HeapTraffic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vesk
{
namespace
{

// Checks ControlStatePipeline from outside. Writers queue loop, global and active-loop changes;
// applyPendingControl takes the queue into target() against a list of live loops and reports
// whether anything changed; publishIfDue and applyAndPublish copy the target into a record that
// readers hold. The tests pin the merge order (updates queued before a replacement are lost, later
// ones overwrite it), removals pruning earlier queued state, the 1/30 s publication limit, direct
// writes on the steps thread only, ordering under a racing writer, and a take that neither
// allocates nor frees.
const VoiceHandle loopA = makeVoiceHandle(1, 0);
const VoiceHandle loopB = makeVoiceHandle(1, 1);

// Default settings with only pan set, so tests tell updates apart by pan.
LoopSettings withPan(double pan)
{
    LoopSettings s;
    s.pan = pan;
    return s;
}

TEST(ControlStatePipeline, LaterUpdateOfTheSameLoopWinsAndSetsChanged)
{
    ControlStatePipeline p;
    const std::vector<VoiceHandle> list{loopA};
    p.setLoopSettings(loopA, withPan(0.1));
    p.setLoopSettings(loopA, withPan(0.2));
    // Both updates collapse into one entry holding the second pan, and the take sets changed.
    EXPECT_TRUE(p.applyPendingControl(list));
    ASSERT_EQ(p.target().loopSettings.count(loopA), 1u);
    EXPECT_EQ(p.target().loopSettings.at(loopA).pan, 0.2);
    EXPECT_TRUE(p.target().loopSettings.at(loopA).changed);
    // The take empties the queue, so a second take reports no change.
    EXPECT_FALSE(p.applyPendingControl(list)) << "nothing queued any more";
}

TEST(ControlStatePipeline, UpdateThenRemovalLeavesNoSettings)
{
    ControlStatePipeline p;
    const std::vector<VoiceHandle> list{loopA};
    p.setLoopSettings(loopA, withPan(0.1));
    p.applyPendingControl(list);
    // Window-apply state placed directly on the target, to check that a removal clears it too.
    p.target().windowApplies.remember(loopA, 3.0, {1.0, 2.0});

    p.setLoopSettings(loopA, withPan(0.5));
    // The removal is queued after the update, so it wins over it.
    p.removeLoopSettings(loopA);
    EXPECT_TRUE(p.applyPendingControl(list));
    EXPECT_EQ(p.target().loopSettings.count(loopA), 0u);
    EXPECT_EQ(p.target().windowApplies.find(loopA), nullptr) << "a removed loop leaves no trace";
}

TEST(ControlStatePipeline, ReplacementMergesFirstThenLaterUpdatesOverwrite)
{
    ControlStatePipeline p;
    const std::vector<VoiceHandle> list{loopA, loopB};
    p.setLoopSettings(loopB, withPan(-0.9)); // queued before the replacement: lost
    LoopSettingsMap replacement{{loopA, withPan(0.3)}, {loopB, withPan(0.4)}};
    GlobalSettings globals;
    globals.wetDb = -12.0;
    p.replaceControlState(loopB, globals, replacement);
    p.setLoopSettings(loopA, withPan(0.7));
    // Set on the target before the take, which is expected to clear it.
    p.target().hostBaselineValid = true;

    EXPECT_TRUE(p.applyPendingControl(list));
    const auto& t = p.target();
    // The update queued after the replacement overwrites loopA's 0.3, while loopB keeps the
    // replacement's 0.4.
    EXPECT_EQ(t.loopSettings.at(loopA).pan, 0.7);
    EXPECT_EQ(t.loopSettings.at(loopB).pan, 0.4);
    EXPECT_TRUE(t.loopSettings.at(loopB).changed);
    EXPECT_EQ(t.globalSettings.wetDb, -12.0);
    EXPECT_TRUE(t.globalChanged);
    EXPECT_EQ(t.activeLoop, loopB);
    EXPECT_FALSE(t.hostBaselineValid);
}

TEST(ControlStatePipeline, RemovalPrunesAPendingReplacementAndActiveChange)
{
    ControlStatePipeline p;
    const std::vector<VoiceHandle> list{loopA, loopB};
    p.replaceControlState(loopA, {}, LoopSettingsMap{{loopA, withPan(0.3)}, {loopB, withPan(0.4)}});
    p.setActiveLoop(loopA);
    // The removal drops loopA from the pending replacement and cancels the pending choice of loopA
    // as active, so loopA ends absent and nothing is active.
    p.removeLoopSettings(loopA);
    p.applyPendingControl(list);
    EXPECT_EQ(p.target().loopSettings.count(loopA), 0u);
    EXPECT_EQ(p.target().loopSettings.count(loopB), 1u);
    EXPECT_EQ(p.target().activeLoop, std::nullopt);
}

TEST(ControlStatePipeline, ActiveLoopOutsideTheListSelectsNothing)
{
    ControlStatePipeline p;
    p.setActiveLoop(loopA);
    EXPECT_TRUE(p.applyPendingControl(std::vector<VoiceHandle>{loopA}));
    EXPECT_EQ(p.target().activeLoop, loopA);
    p.target().hostBaselineValid = true;

    // loopB is missing from the list passed to the take, so the take selects nothing and still
    // reports a change.
    p.setActiveLoop(loopB); // deleted meanwhile: not in the list
    EXPECT_TRUE(p.applyPendingControl(std::vector<VoiceHandle>{loopA}));
    EXPECT_EQ(p.target().activeLoop, std::nullopt);
    EXPECT_FALSE(p.target().hostBaselineValid);

    // nullopt is already the active loop, so this take reports no change.
    p.setActiveLoop(std::nullopt); // same as now: no change
    EXPECT_FALSE(p.applyPendingControl(std::vector<VoiceHandle>{loopA}));
}

TEST(ControlStatePipeline, PublishesAtMostThirtyTimesASecondAndOnlyWhenDirty)
{
    ControlStatePipeline p;
    const std::vector<VoiceHandle> list{loopA};
    EXPECT_EQ(p.publishedActiveLoop(), std::nullopt);
    EXPECT_FALSE(p.publishedGlobalSettings().wetDb.has_value()) << "default record before publication";

    // The argument is the time in seconds; a fresh pipeline is dirty, so the first call publishes.
    EXPECT_TRUE(p.publishIfDue(0.0)) << "a new pipeline starts dirty";
    EXPECT_FALSE(p.publishIfDue(0.001)) << "nothing queued: nothing published";

    p.setLoopSettings(loopA, withPan(0.25));
    p.setActiveLoop(loopA);
    // A take changes only the target; markDirty is what lets the next publishIfDue publish.
    if (p.applyPendingControl(list))
        p.markDirty();
    // 0.02 s after the publication at 0.0 is under 1/30 s (about 0.0333 s), so nothing is
    // published until exactly 1/30.
    EXPECT_FALSE(p.publishIfDue(0.02)) << "within 1/30 s of the last publication";
    EXPECT_EQ(p.publishedLoopSettings(loopA), std::nullopt);
    EXPECT_TRUE(p.publishIfDue(1.0 / 30.0));
    ASSERT_TRUE(p.publishedLoopSettings(loopA).has_value());
    EXPECT_EQ(p.publishedLoopSettings(loopA)->pan, 0.25);
    EXPECT_EQ(p.publishedActiveLoop(), loopA);

    // Keeps the current record, which later publications must leave unchanged.
    const auto held = p.published();
    p.setLoopSettings(loopA, withPan(-1.0));
    p.applyAndPublish(list);
    EXPECT_EQ(p.publishedLoopSettings(loopA)->pan, -1.0) << "apply-and-publish is immediate";
    EXPECT_EQ(held->loops.at(loopA).pan, 0.25) << "a reader's copy never changes";
}

TEST(ControlStatePipeline, EffectiveRecordControlsPreferPendingOverPublishedOverRemembered)
{
    ControlStatePipeline p;
    // With nothing pending or published, the caller's fallback of -120 comes back.
    EXPECT_EQ(p.effectiveRecordThresholdDb(-120.0), -120.0);
    GlobalSettings g;
    g.recordThresholdDb = -30.0;
    g.recordChainEnabled = true;
    // setGlobalSettings only queues, yet the effective values below already see it.
    p.setGlobalSettings(g);
    EXPECT_EQ(p.effectiveRecordThresholdDb(-120.0), -30.0) << "pending change counts before the block";
    EXPECT_TRUE(p.effectiveRecordChainEnabled(false));
    p.applyAndPublish({});
    EXPECT_EQ(p.effectiveRecordThresholdDb(-120.0), -30.0) << "now from the published record";
}

TEST(ControlStatePipeline, InitialSettingsWriteStraightThroughOnlyOnTheStepsThread)
{
    ControlStatePipeline p;
    // Marks this thread as the one running the control update steps.
    p.setControlUpdateActive(true);
    LoopSettings s = withPan(0.5);
    s.changed = true;
    // Written straight into the target with changed cleared, though the input had it set.
    p.setInitialLoopSettings(loopA, s);
    ASSERT_EQ(p.target().loopSettings.count(loopA), 1u) << "inside the steps: no queueing";
    EXPECT_FALSE(p.target().loopSettings.at(loopA).changed);

    // The same call from another thread queues, so loopB appears only after the steps end and a
    // take runs.
    std::thread other([&] { p.setInitialLoopSettings(loopB, withPan(0.1)); });
    other.join();
    EXPECT_EQ(p.target().loopSettings.count(loopB), 0u) << "another thread queues instead";
    p.setControlUpdateActive(false);
    p.applyPendingControl(std::vector<VoiceHandle>{loopA, loopB});
    EXPECT_EQ(p.target().loopSettings.count(loopB), 1u);
}

TEST(ControlStatePipeline, WritersRacingTheTakeLoseNothing)
{
    ControlStatePipeline p;
    // Twenty thousand rising pans, so any reordering would show as a smaller pan after a larger
    // one.
    constexpr int writes = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= writes; ++i)
            p.setLoopSettings(loopA, withPan(static_cast<double>(i)));
        done = true;
    });
    const std::vector<VoiceHandle> list{loopA};
    double lastSeen = 0.0;
    while (!done.load())
    {
        if (p.applyPendingControl(list))
        {
            const double pan = p.target().loopSettings.at(loopA).pan;
            EXPECT_GE(pan, lastSeen) << "updates arrive in order";
            lastSeen = pan;
        }
    }
    writer.join();
    // A final take after the join collects whatever was queued after the loop's last check of
    // done.
    p.applyPendingControl(list);
    EXPECT_EQ(p.target().loopSettings.at(loopA).pan, static_cast<double>(writes)) << "the last write arrives";
}

TEST(ControlStatePipeline, TakingAnUpdateNeitherAllocatesNorFreesAndWritersReuseItsNodes)
{
    ControlStatePipeline p;
    const VoiceHandle loopC = makeVoiceHandle(1, 2);
    const VoiceHandle loopD = makeVoiceHandle(1, 3);
    const std::vector<VoiceHandle> list{loopA, loopB, loopC, loopD};
    // Loops A to C start as existing targets; C is removed and loopD added in every round.
    for (VoiceHandle loop : {loopA, loopB, loopC})
        p.setLoopSettings(loop, withPan(0.0));
    p.applyPendingControl(list);

    for (int round = 0; round < 3; ++round)
    {
        const double pan = 0.1 * (round + 1);
        std::size_t writerAllocations = 0;
        {
            test::ScopedHeapTraffic writers;
            p.setLoopSettings(loopA, withPan(pan)); // an existing target: its node is spent on the take
            p.setLoopSettings(loopB, withPan(pan));
            p.removeLoopSettings(loopC);
            p.setLoopSettings(loopD, withPan(pan)); // a new target: its node moves in
            p.setLoopWindow(loopA, 10.0, 0.5);
            p.setActiveLoop(loopA);
            writerAllocations = writers.allocations();
        }
        // Round 0 may allocate fresh nodes; from round 1 on, the nodes handed back by earlier
        // takes must suffice.
        if (round > 0)
        {
            EXPECT_EQ(writerAllocations, 0u) << "round " << round << ": writers reuse the nodes the take handed back";
        }

        // Only the take runs in this scope, so any allocation or free counted here is the take's.
        test::ScopedHeapTraffic audio;
        EXPECT_TRUE(p.applyPendingControl(list));
        EXPECT_EQ(audio.allocations(), 0u) << "round " << round;
        EXPECT_EQ(audio.frees(), 0u) << "round " << round << ": the audio thread frees nothing";

        const auto& target = p.target().loopSettings;
        EXPECT_EQ(target.at(loopA).pan, pan);
        // setLoopWindow's last argument, 0.5, lands in loopLengthSeconds on top of the pan update.
        EXPECT_EQ(target.at(loopA).loopLengthSeconds, 0.5) << "the window patch";
        EXPECT_EQ(target.at(loopB).pan, pan);
        EXPECT_EQ(target.count(loopC), 0u);
        EXPECT_EQ(target.at(loopD).pan, pan);
        EXPECT_EQ(p.target().activeLoop, loopA);
        // loopC comes back for the next round, and loopD goes.
        p.setLoopSettings(loopC, withPan(0.0));
        p.removeLoopSettings(loopD);
        // This take restores the starting set, so every round makes the same writes against the
        // same targets.
        p.applyPendingControl(list);
    }
}

} // namespace
} // namespace vesk
