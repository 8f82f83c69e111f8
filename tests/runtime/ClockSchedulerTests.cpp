// The musical clock on its own, driven by a hand-advanced steady clock: sync
// targets, sleeps, tempo changes that keep the beat, stop and start, and the
// inputs that must neither hang the worker nor overflow.
#include "ClockScheduler.h"
#include "MetroScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vesk
{
namespace
{

constexpr std::int64_t nanosPerSecond = 1'000'000'000;

class ClockSchedulerTest : public ::testing::Test
{
protected:
    // Any start will do; not 0, so nothing relies on the origin being 0.
    std::int64_t nowNs = 42 * nanosPerSecond;
    ClockScheduler clock{[this] { return nowNs; }};

    void advanceSeconds(double seconds) { nowNs += secondsToNanos(seconds); }

    std::vector<ClockWake> collect()
    {
        std::vector<ClockWake> due;
        clock.collectDue(due);
        return due;
    }
};

TEST(ClockSyncTarget, NextBoundaryStrictlyAfterTheStartBeat)
{
    struct Case
    {
        double start;
        double interval;
        double offset;
        double target;
    };
    const Case cases[] = {
        {3.2, 1.0, 0.0, 4.0},   // inside a beat: the next whole beat
        {4.0, 1.0, 0.0, 5.0},   // exactly on a beat: the one after
        {0.0, 1.0, 0.0, 1.0},   // a fresh clock
        {3.2, 4.0, 0.0, 4.0},   // bar of four
        {4.0, 4.0, 0.0, 8.0},   //
        {3.2, 0.25, 0.0, 3.25}, // sixteenths
        {3.2, 1.0, -0.5, 3.5},  // an offset before the boundary, still ahead
        {3.6, 1.0, -0.5, 4.5},  // ... already passed: one interval on
        {4.5, 4.0, 1.0, 9.0},   // ceil(4.5 / 4) * 4 + 1, not the earlier 5
        {0.0, 1.0, -3.0, 1.0},  // stepped back up past the start
        {0.0, 1.0, 0.5, 1.5},   //
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ClockScheduler::syncTarget(c.start, c.interval, c.offset), c.target, 1e-12)
            << "start " << c.start << " interval " << c.interval << " offset " << c.offset;
}

TEST(ClockSyncTarget, HostileArgumentsFinishAtOrAfterTheStart)
{
    // The step-by-step search would run for ~1e300 steps (or for ever) here.
    struct Case
    {
        double start;
        double interval;
        double offset;
    };
    const Case cases[] = {{5.0, 1.0, -1e300}, {1e6, 1e-300, 0.0}, {1e15, 1e-3, -1e12}};
    for (const Case& c : cases)
    {
        const double target = ClockScheduler::syncTarget(c.start, c.interval, c.offset);
        EXPECT_TRUE(std::isfinite(target)) << c.start << " " << c.interval << " " << c.offset;
        EXPECT_GE(target, c.start) << c.start << " " << c.interval << " " << c.offset;
        EXPECT_LE(target, c.start + 2.0 * c.interval + 1e-9 * c.start + 1e-9)
            << c.start << " " << c.interval << " " << c.offset;
    }
}

TEST_F(ClockSchedulerTest, BeatFollowsTimeAtTheTempo)
{
    EXPECT_DOUBLE_EQ(clock.tempo(), 120.0);
    EXPECT_DOUBLE_EQ(clock.currentBeat(), 0.0);
    advanceSeconds(1.6);
    EXPECT_NEAR(clock.currentBeat(), 3.2, 1e-12);
}

TEST_F(ClockSchedulerTest, SyncWakesOnTheTargetBeatWithTheBeatAsValue)
{
    advanceSeconds(1.6); // beat 3.2
    ASSERT_TRUE(clock.scheduleSync(7, 1.0, 0.0));
    advanceSeconds(0.399); // beat 3.998
    EXPECT_TRUE(collect().empty());
    advanceSeconds(0.001); // beat 4
    const auto due = collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, 7);
    EXPECT_NEAR(due[0].value, 4.0, 1e-9);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(ClockSchedulerTest, SyncExactlyOnABeatWaitsForTheNextOne)
{
    advanceSeconds(2.0); // beat 4
    ASSERT_TRUE(clock.scheduleSync(1, 1.0, 0.0));
    advanceSeconds(0.499);
    EXPECT_TRUE(collect().empty());
    advanceSeconds(0.001);
    const auto due = collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_NEAR(due[0].value, 5.0, 1e-9);
}

TEST_F(ClockSchedulerTest, NonPositiveSyncSchedulesNothing)
{
    ASSERT_TRUE(clock.scheduleSync(1, 0.0, 0.0));
    ASSERT_TRUE(clock.scheduleSync(2, -1.0, 0.0));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(ClockSchedulerTest, SyncAgainBeforeTheLastCameChainsFromItsTarget)
{
    advanceSeconds(1.6);                          // beat 3.2
    ASSERT_TRUE(clock.scheduleSync(3, 1.0, 0.0)); // target 4
    ASSERT_TRUE(clock.scheduleSync(3, 1.0, 0.0)); // chained: 5, not 4 again
    advanceSeconds(0.4);
    EXPECT_TRUE(collect().empty()) << "woke at beat 4 instead of 5";
    advanceSeconds(0.5);
    const auto due = collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_NEAR(due[0].value, 5.0, 1e-9);
}

TEST_F(ClockSchedulerTest, SleepWakesWithTheSteadyTimeInSeconds)
{
    ASSERT_TRUE(clock.scheduleSleep(1, 0.25));
    ASSERT_TRUE(clock.scheduleSleep(2, -3.0)); // negative: due at once
    auto due = collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, 2);
    advanceSeconds(0.249);
    EXPECT_TRUE(collect().empty());
    advanceSeconds(0.001);
    due = collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, 1);
    EXPECT_DOUBLE_EQ(due[0].value, static_cast<double>(nowNs) / 1e9);
}

TEST_F(ClockSchedulerTest, SleepsTooLongToRepresentNeverWake)
{
    for (double seconds : {std::numeric_limits<double>::infinity(), 1e300, 9.3e9})
    {
        ASSERT_TRUE(clock.scheduleSleep(1, seconds));
        advanceSeconds(1e6);
        EXPECT_TRUE(collect().empty()) << seconds;
    }
    ASSERT_TRUE(clock.scheduleSleep(1, std::nan("")));
    EXPECT_EQ(collect().size(), 1u) << "a NaN sleep is a sleep of 0";
}

TEST_F(ClockSchedulerTest, DueEntriesComeInIdOrderAndCancelDropsOne)
{
    for (std::int64_t id : {5, 1, 3, 2})
        ASSERT_TRUE(clock.scheduleSleep(id, 0.0));
    clock.cancel(3);
    const auto due = collect();
    ASSERT_EQ(due.size(), 3u);
    EXPECT_EQ(due[0].id, 1);
    EXPECT_EQ(due[1].id, 2);
    EXPECT_EQ(due[2].id, 5);
}

TEST_F(ClockSchedulerTest, TempoChangeKeepsTheBeatAndRetargetsSyncs)
{
    advanceSeconds(5.0);                          // beat 10 at 120
    ASSERT_TRUE(clock.scheduleSync(1, 4.0, 0.0)); // bar line 12
    ASSERT_TRUE(clock.setTempo(60.0));
    EXPECT_NEAR(clock.currentBeat(), 10.0, 1e-9);
    advanceSeconds(1.0);
    EXPECT_NEAR(clock.currentBeat(), 11.0, 1e-9) << "one beat per second at 60";
    EXPECT_TRUE(collect().empty());
    advanceSeconds(1.0);
    const auto due = collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_NEAR(due[0].value, 12.0, 1e-9);
}

TEST_F(ClockSchedulerTest, TempoChangeRetargetsFromTheCurrentBeat)
{
    advanceSeconds(1.6); // beat 3.2
    ASSERT_TRUE(clock.scheduleSync(1, 1.0, 0.0));
    ASSERT_TRUE(clock.scheduleSync(1, 1.0, 0.0)); // chained to 5
    ASSERT_TRUE(clock.setTempo(240.0));           // retarget from 3.2: 4
    advanceSeconds(0.2);                          // 0.8 beats at 240
    const auto due = collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_NEAR(due[0].value, 4.0, 1e-9);
}

TEST_F(ClockSchedulerTest, InvalidTemposAreIgnored)
{
    advanceSeconds(1.0);
    for (double bpm : {0.0, -60.0, std::nan(""), std::numeric_limits<double>::infinity()})
    {
        EXPECT_FALSE(clock.setTempo(bpm)) << bpm;
        EXPECT_DOUBLE_EQ(clock.tempo(), 120.0) << bpm;
        EXPECT_NEAR(clock.currentBeat(), 2.0, 1e-9) << bpm;
    }
}

TEST_F(ClockSchedulerTest, StoppedClockReadsZeroAndStartRestartsTheCount)
{
    advanceSeconds(3.0);
    ASSERT_TRUE(clock.scheduleSync(1, 1.0, 0.0)); // target 7
    clock.stop();
    EXPECT_FALSE(clock.isRunning());
    EXPECT_DOUBLE_EQ(clock.currentBeat(), 0.0);
    EXPECT_FALSE(clock.nextWakeNs().has_value()) << "no sync is due while stopped";
    advanceSeconds(10.0);
    EXPECT_TRUE(collect().empty());

    clock.start();
    EXPECT_DOUBLE_EQ(clock.currentBeat(), 0.0);
    advanceSeconds(0.4); // beat 0.8: the sync now waits for beat 1
    EXPECT_TRUE(collect().empty());
    advanceSeconds(0.1); // beat 1
    EXPECT_EQ(collect().size(), 1u);
}

// A restart puts pending syncs on the new beat grid: they wait for the next
// multiple of their interval (plus offset) after beat 0, whatever beat the
// clock had reached. Before, they kept their old targets: a sync(1) pending
// at beat 4.4 woke 2.5 s after the restart instead of 0.5 s, and the
// silence grew with the beats played.
TEST_F(ClockSchedulerTest, RestartRetargetsPendingSyncsOnTheNewGrid)
{
    struct Case
    {
        double beatsPlayed;
        double interval;
        double offset;
        double wakeSecondsAfterRestart; // at 120 bpm: 0.5 s per beat
    };
    const Case cases[] = {
        {4.4, 1.0, 0.0, 0.5},
        {40.4, 1.0, 0.0, 0.5},
        {4.4, 4.0, 0.0, 2.0},
        {6.2, 2.0, 0.5, 1.25}, // the offset follows the first boundary (beat 2)
    };
    for (const Case& c : cases)
    {
        clock.clear();
        clock.start();
        advanceSeconds(c.beatsPlayed * 0.5);
        ASSERT_TRUE(clock.scheduleSync(1, c.interval, c.offset));
        clock.stop();
        clock.start();
        const std::int64_t restart = nowNs;
        ASSERT_TRUE(clock.nextWakeNs().has_value());
        EXPECT_NEAR(static_cast<double>(*clock.nextWakeNs() - restart) / nanosPerSecond,
                    c.wakeSecondsAfterRestart, 1e-6)
            << "played " << c.beatsPlayed << " beats, sync(" << c.interval << ", " << c.offset
            << ")";
        advanceSeconds(c.wakeSecondsAfterRestart);
        EXPECT_EQ(collect().size(), 1u) << "played " << c.beatsPlayed;
    }
}

TEST_F(ClockSchedulerTest, SyncWhileStoppedWaitsForTheStart)
{
    clock.stop();
    ASSERT_TRUE(clock.scheduleSync(1, 1.0, 0.0)); // from beat 0: target 1
    advanceSeconds(5.0);
    EXPECT_TRUE(collect().empty());
    clock.start();
    advanceSeconds(0.5);
    const auto due = collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_NEAR(due[0].value, 1.0, 1e-9);
}

TEST_F(ClockSchedulerTest, NextWakeIsTheEarliestOfSleepsAndSyncs)
{
    EXPECT_FALSE(clock.nextWakeNs().has_value());
    const std::int64_t start = nowNs;
    ASSERT_TRUE(clock.scheduleSleep(1, 0.3));
    ASSERT_TRUE(clock.scheduleSync(2, 0.5, 0.0)); // beat 0.5 = 0.25 s
    ASSERT_TRUE(clock.nextWakeNs().has_value());
    EXPECT_NEAR(static_cast<double>(*clock.nextWakeNs() - start), 0.25e9, 2.0);
    clock.cancel(2);
    EXPECT_EQ(*clock.nextWakeNs(), start + 300'000'000);
}

TEST_F(ClockSchedulerTest, ClearEmptiesTheTableButKeepsTempoAndBeat)
{
    advanceSeconds(2.0);
    ASSERT_TRUE(clock.setTempo(90.0));
    ASSERT_TRUE(clock.scheduleSleep(1, 1.0));
    ASSERT_TRUE(clock.scheduleSync(2, 1.0, 0.0));
    clock.clear();
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_DOUBLE_EQ(clock.tempo(), 90.0);
    EXPECT_NEAR(clock.currentBeat(), 4.0, 1e-9);
}

TEST(SchedulerTimeSource, AnEmptySourceFallsBackToTheSteadyClock)
{
    // Calling an empty source inside the noexcept readers would terminate.
    ClockScheduler clock{SteadyTimeSource{}};
    EXPECT_GE(clock.currentBeat(), 0.0);
    clock.setTimeSource({});
    ASSERT_TRUE(clock.scheduleSleep(1, 0.0));
    std::vector<ClockWake> due;
    clock.collectDue(due);
    EXPECT_EQ(due.size(), 1u);

    MetroScheduler metros{SteadyTimeSource{}};
    metros.setTimeSource({});
    ASSERT_TRUE(metros.start(0, 1.0, 0, 0));
    EXPECT_EQ(metros.activeCount(), 1u);
}

} // namespace
} // namespace vesk
