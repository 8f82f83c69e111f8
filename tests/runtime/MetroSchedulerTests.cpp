// The metros on their own, driven by a hand-advanced steady clock: counted
// and endless metros, missed ticks delivered late, restarts, and periods too
// short for the worker to keep up with.
#include "MetroScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vesk
{
namespace
{

// The scheduler reads time only through the lambda returning nowNs, so tests move time by changing
// nowNs. nowNs is declared first, so it is initialised before metros.
class MetroSchedulerTest : public ::testing::Test
{
protected:
    std::int64_t nowNs = 7'000'000'000;
    MetroScheduler metros{[this] { return nowNs; }};

    // Converts seconds to whole nanoseconds; 0.001 s becomes 1,000,000 ns.
    void advanceSeconds(double seconds) { nowNs += secondsToNanos(seconds); }

    // Returns the ticks due at the current nowNs.
    std::vector<MetroTick> collect()
    {
        std::vector<MetroTick> ticks;
        metros.collectTicks(ticks);
        return ticks;
    }
};

TEST_F(MetroSchedulerTest, CountedMetroTicksOnePeriodApartThenStops)
{
    // As used in these tests, the arguments are index, period in seconds, count (0 means endless)
    // and first stage.
    ASSERT_TRUE(metros.start(0, 0.25, 4, 0));
    std::vector<std::int64_t> stages;
    // Step every millisecond for 2 s, as the worker does, noting when each tick came.
    std::vector<std::int64_t> tickTimes;
    const std::int64_t start = nowNs;
    // Every due time is a whole number of milliseconds, so 1 ms steps see each tick at exactly
    // 250, 500, 750 and 1000 ms.
    for (int ms = 1; ms <= 2000; ++ms)
    {
        advanceSeconds(0.001);
        for (const MetroTick& tick : collect())
        {
            EXPECT_EQ(tick.index, 0);
            stages.push_back(tick.stage);
            tickTimes.push_back(nowNs - start);
        }
    }
    EXPECT_EQ(stages, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(tickTimes,
              (std::vector<std::int64_t>{250'000'000, 500'000'000, 750'000'000, 1'000'000'000}));
    EXPECT_EQ(metros.activeCount(), 0u);
}

TEST_F(MetroSchedulerTest, LateStepDeliversEveryMissedTickAtOnce)
{
    // Ticks due at 0.1, 0.2 and 0.3 s arrive together with stages 5, 6 and 7; the next is due at
    // 0.4 s.
    ASSERT_TRUE(metros.start(2, 0.1, 0, 5));
    advanceSeconds(0.35); // three periods gone by
    const auto ticks = collect();
    ASSERT_EQ(ticks.size(), 3u);
    for (std::size_t i = 0; i < ticks.size(); ++i)
    {
        EXPECT_EQ(ticks[i].index, 2);
        EXPECT_EQ(ticks[i].stage, 5 + static_cast<std::int64_t>(i));
    }
    // The schedule did not slip: the next tick is due at 0.4 s, not 0.45 s.
    advanceSeconds(0.049);
    EXPECT_TRUE(collect().empty());
    advanceSeconds(0.001);
    EXPECT_EQ(collect().size(), 1u);
}

TEST_F(MetroSchedulerTest, CountLimitsEvenALateStep)
{
    ASSERT_TRUE(metros.start(0, 0.1, 3, 0));
    // 10 s covers 100 periods, but the count of 3 caps delivery, and the metro is then removed.
    advanceSeconds(10.0);
    EXPECT_EQ(collect().size(), 3u);
    EXPECT_EQ(metros.activeCount(), 0u);
}

TEST_F(MetroSchedulerTest, EndlessMetroKeepsTicking)
{
    ASSERT_TRUE(metros.start(0, 1.0, 0, 0));
    std::int64_t expectedStage = 0;
    for (int second = 0; second < 100; ++second)
    {
        advanceSeconds(1.0);
        const auto ticks = collect();
        ASSERT_EQ(ticks.size(), 1u) << second;
        EXPECT_EQ(ticks[0].stage, expectedStage++);
    }
    EXPECT_EQ(metros.activeCount(), 1u);
}

TEST_F(MetroSchedulerTest, RestartReplacesAndStopAndClearRemove)
{
    ASSERT_TRUE(metros.start(0, 0.1, 0, 0));
    advanceSeconds(0.05);
    // Restarting at 0.05 s moves the next tick to 0.15 s, so nothing is due at 0.11 s and one tick
    // is due at 0.15 s.
    ASSERT_TRUE(metros.start(0, 0.1, 0, -4)); // due 0.1 s from now, stage 0
    advanceSeconds(0.06);
    EXPECT_TRUE(collect().empty()) << "the old schedule survived the restart";
    advanceSeconds(0.04);
    const auto ticks = collect();
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].stage, 0) << "a negative start stage becomes 0";

    ASSERT_TRUE(metros.start(1, 0.1, 0, 0));
    ASSERT_TRUE(metros.start(2, 0.1, 0, 0));
    metros.stop(1);
    EXPECT_EQ(metros.activeCount(), 2u);
    metros.clear();
    EXPECT_EQ(metros.activeCount(), 0u);
    advanceSeconds(1.0);
    EXPECT_TRUE(collect().empty());
}

TEST_F(MetroSchedulerTest, PeriodsThatAreNotPositiveAreIgnored)
{
    // start returns true, yet no metro becomes active for a zero, negative or NaN period.
    for (double period : {0.0, -1.0, std::nan("")})
        ASSERT_TRUE(metros.start(0, period, 0, 0)) << period;
    EXPECT_EQ(metros.activeCount(), 0u);
}

TEST_F(MetroSchedulerTest, TinyPeriodIsBoundedPerStepAndCatchesUpWithoutGaps)
{
    // 1e-12 s rounds to 0 ns: without care the due time never moves on.
    ASSERT_TRUE(metros.start(0, 1e-12, 0, 0));
    // One second at this period leaves a backlog larger than one step allows, so each collect
    // returns exactly maxTicksPerStep ticks with consecutive stages.
    advanceSeconds(1.0);
    std::int64_t expectedStage = 0;
    for (int step = 0; step < 3; ++step)
    {
        const auto ticks = collect();
        ASSERT_EQ(ticks.size(), MetroScheduler::maxTicksPerStep);
        for (const MetroTick& tick : ticks)
            ASSERT_EQ(tick.stage, expectedStage++) << "a tick was dropped or repeated";
    }
}

TEST_F(MetroSchedulerTest, MetrosTickInIndexOrderAndNextDueIsTheEarliest)
{
    EXPECT_FALSE(metros.nextDueNs().has_value());
    const std::int64_t start = nowNs;
    // Metro 9 is due at 0.2 s and metro 1 at 0.3 s, so nextDueNs is start plus 200,000,000. By 0.6
    // s, metro 9 has 3 ticks and metro 1 has 2. The 5 ticks come grouped by index, so metro 1's
    // ticks come first.
    ASSERT_TRUE(metros.start(9, 0.2, 0, 0));
    ASSERT_TRUE(metros.start(1, 0.3, 0, 0));
    EXPECT_EQ(*metros.nextDueNs(), start + 200'000'000);
    advanceSeconds(0.6);
    const auto ticks = collect();
    ASSERT_EQ(ticks.size(), 5u);
    EXPECT_EQ(ticks[0].index, 1);
    EXPECT_EQ(ticks[1].index, 1);
    EXPECT_EQ(ticks[2].index, 9);
    EXPECT_EQ(ticks[4].index, 9);
}

} // namespace
} // namespace vesk
