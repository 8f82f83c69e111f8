// clock.* and metro.* as scripts see them: the Lua prelude, the natives and
// the scheduler step of LuaRuntime, driven by a hand-advanced steady clock and
// stepped every millisecond as the worker does. The last tests go through a
// real server to see the error broadcasts on the wire.
#include "LuaRuntime.h"
#include "RuntimeTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk
{
namespace
{

// Nanoseconds in one millisecond, the fake clock's step size.
constexpr std::int64_t nanosPerMs = 1'000'000;

// One console output line, with the fake time it appeared, taken relative to the fixture's start.
struct ConsoleLine
{
    std::string stream;
    std::string text;
    std::int64_t atNs; // fake steady time when it was printed
};

// The runtime's time source, console sink and error sink are all hooked to fields. Time moves only
// when a test changes `nowNs`, and every output is recorded for checking.
class ClockPreludeTest : public ::testing::Test
{
protected:
    ClockPreludeTest()
    {
        // Scheduling reads only `nowNs`, so wake-ups fire only in `step` calls made after the test
        // moves the clock.
        lua.setTimeSource([this] { return nowNs; });
        // `nowNs` is declared before `start`, so it is already set here. Every `atNs` is measured
        // from this instant.
        start = nowNs;
        lua.setConsoleSink(
            [this](const std::string& stream, const std::string& text) {
                lines.push_back({stream, text, nowNs - start});
            });
        lua.setErrorSink([this](const std::string& message) { errors.push_back(message); });
    }

    // A failed assertion here returns only from this helper. The test goes on with an empty
    // result.
    void run(const std::string& code)
    {
        const RunResult result = lua.run(code, "test");
        ASSERT_TRUE(result.ok) << code << "\n" << result.message;
    }

    RunResult runExpectingFailure(const std::string& code)
    {
        const RunResult result = lua.run(code, "test");
        EXPECT_FALSE(result.ok) << code;
        return result;
    }

    // Advances the fake clock millisecond by millisecond, one step each, the
    // worker's pace.
    void advanceMs(int milliseconds)
    {
        // One step per millisecond means a wake-up fires in the first step at or after its due
        // time, never between steps.
        for (int i = 0; i < milliseconds; ++i)
        {
            nowNs += nanosPerMs;
            lua.step();
        }
    }

    // The value printed by the script as a number.
    static double number(const ConsoleLine& line) { return std::stod(line.text); }

    std::int64_t nowNs = 1'000'000'000'000; // any non-zero steady time
    std::int64_t start = 0;
    LuaRuntime lua;
    std::vector<ConsoleLine> lines;
    std::vector<std::string> errors;
};

TEST_F(ClockPreludeTest, TablesAndNativesExist)
{
    run(R"(
        for _, name in ipairs({'run', 'cancel', 'sleep', 'sync', 'resume', 'clear', 'set_source',
                               'get_beats', 'get_tempo', 'get_beat_sec'}) do
            assert(type(clock[name]) == 'function', name)
        end
        for _, name in ipairs({'set_tempo', 'start', 'stop'}) do
            assert(type(clock.internal[name]) == 'function', name)
        end
        assert(type(clock.threads) == 'table' and next(clock.threads) == nil)
        assert(clock.transport.start == nil and clock.transport.stop == nil)
        for _, name in ipairs({'start', 'stop', 'clear'}) do
            assert(type(metro[name]) == 'function', name)
        end
        assert(type(metro.event.tick) == 'function')
        for _, name in ipairs({'clock_schedule_sleep', 'clock_schedule_sync', 'clock_cancel',
                               'clock_set_source', 'clock_get_time_beats', 'clock_get_tempo',
                               'clock_internal_set_tempo', 'clock_internal_start',
                               'clock_internal_stop', 'metro_start', 'metro_stop',
                               'metro_clear'}) do
            assert(type(tamu[name]) == 'function', name)
        end
        assert(clock.get_tempo() == 120 and clock.get_beat_sec() == 0.5))");
}

// `clock.run` runs the function at once up to its first yield, then returns the id. The second
// function never yields, so it finishes during the call and leaves only the first one pending.
TEST_F(ClockPreludeTest, RunGoesToTheFirstYieldAtOnceAndReturnsTheId)
{
    run(R"(
        first = clock.run(function(a, b) print('ran', a, b) clock.sleep(1) end, 'x', 2)
        second = clock.run(function() end)
        print(first, second, clock.threads[first] ~= nil, clock.threads[second] == nil))");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "ran\tx\t2");
    EXPECT_EQ(lines[1].text, "1\t2\ttrue\ttrue") << "a finished coroutine is forgotten";
    EXPECT_EQ(lua.clockScheduler().pendingCount(), 1u);
}

// `sync(1)` wakes on the next whole beat strictly after now. At 1600 ms (beat 3.2) it wakes on 4;
// at 2000 ms (exactly beat 4) it wakes on 5, not 4; at 0 ms it wakes on 1.
TEST_F(ClockPreludeTest, SyncWakesOnTheNextBoundary)
{
    struct Case
    {
        int startMs; // 120 bpm: 500 ms per beat
        double wakeBeat;
    };
    const Case cases[] = {{1600, 4.0}, {2000, 5.0}, {0, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.startMs);
        // A reset and a scheduler start put each case back at beat 0 at the current fake time.
        lua.reset();
        lua.clockScheduler().start(); // beat 0 now
        lines.clear();
        advanceMs(c.startMs);
        run("clock.run(function() print(clock.sync(1)) end)");
        advanceMs(3000);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NEAR(number(lines[0]), c.wakeBeat, 1e-9);
    }
}

// At 120 bpm a beat is 500 ms. In 4000 ms the loop therefore wakes 8 times, on beats 1 to 8, at
// i·500 ms.
TEST_F(ClockPreludeTest, SyncLoopAt120WakesEveryHalfSecondOnWholeBeats)
{
    run(R"(
        clock.run(function()
            while true do
                print(string.format('%.9f', clock.sync(1)))
            end
        end))");
    advanceMs(4000);
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_NEAR(number(lines[i]), static_cast<double>(i + 1), 1e-9) << i;
        EXPECT_EQ(lines[i].atNs, static_cast<std::int64_t>(i + 1) * 500 * nanosPerMs) << i;
    }
}

// A 0.25 s sleep is not due after 249 ms but is due at 250 ms. The second sleep then ends at 250 +
// 100 = 350 ms.
TEST_F(ClockPreludeTest, SleepReturnsTheSteadyTimeAndResumesAfterTheDelay)
{
    run(R"(
        clock.run(function()
            local t = clock.sleep(0.25)
            print(string.format('%.6f', t))
            clock.sleep(0.1)
            print('again')
        end))");
    advanceMs(249);
    EXPECT_TRUE(lines.empty());
    advanceMs(1);
    ASSERT_EQ(lines.size(), 1u);
    // The value `sleep` returns is the fake steady time in seconds at the wake-up.
    EXPECT_NEAR(number(lines[0]), static_cast<double>(nowNs) / 1e9, 1e-6);
    advanceMs(100);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].atNs, 350 * nanosPerMs);
}

// 5000 ms at 120 bpm is beat 10. Changing the tempo keeps beat 10 and makes later beats 1 s long,
// so syncs land at 6000, 7000 and 8000 ms on beats 11, 12 and 13.
TEST_F(ClockPreludeTest, TempoChangeAtBeatTenKeepsTheBeatAndSlowsLaterBeats)
{
    advanceMs(5000); // beat 10 at 120
    run(R"(
        print(string.format('%.9f', clock.get_beats()))
        clock.internal.set_tempo(60)
        print(string.format('%.9f', clock.get_beats()))
        clock.run(function()
            while true do print(string.format('%.9f', clock.sync(1))) end
        end))");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(number(lines[0]), 10.0, 1e-9);
    EXPECT_NEAR(number(lines[1]), 10.0, 1e-9) << "the beat jumped at the tempo change";
    lines.clear();
    advanceMs(3000);
    ASSERT_EQ(lines.size(), 3u) << "one beat per second at 60 bpm";
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_NEAR(number(lines[i]), 11.0 + static_cast<double>(i), 1e-9);
        EXPECT_EQ(lines[i].atNs, (6000 + 1000 * static_cast<std::int64_t>(i)) * nanosPerMs);
    }
    // Non-positive tempos are ignored without raising a Lua error, so the run succeeds and 60
    // remains.
    run("clock.internal.set_tempo(0) clock.internal.set_tempo(-5) print(clock.get_tempo())");
    EXPECT_EQ(lines.back().text, "60.0");
}

TEST_F(ClockPreludeTest, TempoFromTheHostSideKeepsTheBeat)
{
    // The entry the o.bpm function uses.
    advanceMs(5000);
    // A tempo set from the C++ side also keeps the beat reached so far: beat 10 at 5000 ms.
    ASSERT_TRUE(lua.clockScheduler().setTempo(60.0));
    run("print(string.format('%.9f', clock.get_beats()), clock.get_tempo())");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "10.000000000\t60.0");
}

// The arguments are index, period in seconds, count and starting stage. Ticks come at 250, 500,
// 750 and 1000 ms with stages 1 to 4, and then the metro is no longer active.
TEST_F(ClockPreludeTest, MetroWithCountFourTicksFourTimesThenStops)
{
    run(R"(
        metro.event.tick = function(i, stage) print(i, stage) end
        metro.start(1, 0.25, 4, 0))");
    advanceMs(3000);
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_EQ(lines[i].text, "1\t" + std::to_string(i + 1));
        EXPECT_EQ(lines[i].atNs, static_cast<std::int64_t>(i + 1) * 250 * nanosPerMs);
    }
    EXPECT_EQ(lua.metroScheduler().activeCount(), 0u);
}

TEST_F(ClockPreludeTest, MissedMetroTicksArriveLateAllInOneStep)
{
    run(R"(
        metro.event.tick = function(i, stage) print(i, stage) end
        metro.start(3, 0.1, 0, 0))");
    // Ticks were due at 100, 200, 300 and 400 ms. A single step at 450 ms delivers all four
    // together, and the next tick stays on the original grid at 500 ms.
    nowNs += 450 * nanosPerMs; // the worker was busy for 450 ms
    lua.step();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].text, "3\t" + std::to_string(i + 1));
    advanceMs(50);
    ASSERT_EQ(lines.size(), 5u) << "the schedule kept its period after the late step";
    EXPECT_EQ(lines[4].text, "3\t5");
}

TEST_F(ClockPreludeTest, MetroIndicesBelowOneAreMetroOneAndOptionalArgumentsDefault)
{
    // A count of 0 never stops the metro on its own.
    run(R"(
        metro.event.tick = function(i, stage) print(i, stage) end
        metro.start(0, 1, 0, 0)
        metro.start(-7, 1)  -- the same metro restarted: endless, from stage 0
        metro.start(5, 1, 2, 10))");
    // At 1000 ms metro 1 ticks before metro 5. Metro 1 then goes on at 2000 and 3000 ms, while
    // metro 5 ticked only once.
    advanceMs(3000);
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.push_back(line.text);
    // Metro 5 starts at stage 10, already past its count of 2: one tick.
    EXPECT_EQ(texts, (std::vector<std::string>{"1\t1", "5\t11", "1\t2", "1\t3"}));
    run("metro.stop(1) metro.stop(5)");
    EXPECT_EQ(lua.metroScheduler().activeCount(), 0u);
}

// One coroutine prints every 100 ms; the other fails on its first wake-up at 100 ms.
TEST_F(ClockPreludeTest, FailingCoroutineSendsTwoErrorsAndOthersContinue)
{
    run(R"(
        clock.run(function()
            while true do clock.sleep(0.1) print('steady') end
        end)
        failing = clock.run(function()
            clock.sleep(0.1)
            error('boom')
        end))");
    advanceMs(100);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("[string \"test\"]:7: boom"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "clock.resume callback failed");
    advanceMs(300);
    // The steady coroutine woke at 100, 200, 300 and 400 ms, giving four lines.
    EXPECT_EQ(lines.size(), 4u) << "the other coroutine stopped with the failing one";
    EXPECT_EQ(errors.size(), 2u);
    run("print(clock.threads[failing] == nil)");
    // After failing, its id is no longer in `clock.threads`.
    EXPECT_EQ(lines.back().text, "true") << "the dead coroutine is still kept";
}

TEST_F(ClockPreludeTest, FailingTickSendsTwoErrorsAndLaterTicksStillCome)
{
    run(R"(
        metro.event.tick = function(i, stage)
            if stage == 2 then error({}) end
            print(i, stage)
        end
        metro.start(1, 0.1, 3, 0))");
    // A table error object has no message text, so the first error is a fixed description. Stages
    // 1 and 3 print, while stage 2 only fails.
    advanceMs(300);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "(error object is a table value)");
    EXPECT_EQ(errors[1], "metro.event.tick callback failed");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "1\t3");
}

TEST_F(ClockPreludeTest, MissingCallbacksReportOnlyTheFailure)
{
    // `clock.resume` and `metro.event` are removed before the first wake-up at 1 ms.
    run("clock.run(function() clock.sleep(0) end) metro.start(1, 0.001, 1) metro.event = nil");
    run("clock.resume = nil");
    advanceMs(1);
    // With no callback to call, each scheduler reports only its own failure line, clock before
    // metro.
    EXPECT_EQ(errors, (std::vector<std::string>{"clock.resume callback failed",
                                                "metro.event.tick callback failed"}));
}

TEST_F(ClockPreludeTest, CancelAndClearStopCoroutines)
{
    run(R"(
        a = clock.run(function() while true do clock.sleep(0.1) print('a') end end)
        b = clock.run(function() while true do clock.sync(1) print('b') end end)
        clock.transport.start = function() end
        clock.transport.stop = function() end)");
    // 'a' prints at 100 ms. After it is cancelled, 'b' prints on beat 1 at 500 ms.
    advanceMs(100);
    ASSERT_EQ(lines.size(), 1u);
    run("clock.cancel(a)");
    advanceMs(500);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "b");
    // `clock.clear` empties the threads table and the scheduler and removes both transport
    // callbacks.
    run("clock.clear() print(next(clock.threads), clock.transport.start, clock.transport.stop)");
    EXPECT_EQ(lines.back().text, "nil\tnil\tnil");
    EXPECT_EQ(lua.clockScheduler().pendingCount(), 0u);
    const std::size_t count = lines.size();
    advanceMs(2000);
    EXPECT_EQ(lines.size(), count);
}

TEST_F(ClockPreludeTest, StartAndStopCallTheTransportAndResetTheBeat)
{
    // 3000 ms is beat 6, but stopping puts the beat back to 0.
    advanceMs(3000);
    run(R"(
        clock.transport.start = function() print('started', clock.get_beats()) end
        clock.transport.stop = function() print('stopped', clock.get_beats()) end
        clock.internal.stop()
        clock.run(function() print('synced', clock.sync(2)) end))");
    advanceMs(5000);
    // While the clock is stopped the beat stays at 0, so `sync(2)` cannot fire in the 5000 ms that
    // follow.
    ASSERT_EQ(lines.size(), 1u) << "a sync became due while the clock was stopped";
    EXPECT_EQ(lines[0].text, "stopped\t0.0");
    run("clock.internal.start()");
    EXPECT_EQ(lines.back().text, "started\t0.0");
    advanceMs(1000);
    ASSERT_EQ(lines.size(), 3u);
    // After the restart, beat 2 comes 1000 ms later at 120 bpm.
    EXPECT_EQ(lines[2].text, "synced\t2.0");
}

TEST_F(ClockPreludeTest, ClockSources)
{
    run(R"(
        clock.set_source('internal')
        clock.set_source('midi')
        clock.set_source(0))");
    // Only 'midi' prints a notice. Both 'internal' and the number 0 are accepted silently, and the
    // source ends up internal.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].stream, "info");
    EXPECT_EQ(lines[0].text, "clock source 'midi' is unsupported in first pass");
    EXPECT_EQ(lua.clockScheduler().source(), ClockScheduler::sourceInternal);

    // An unknown name is a Lua error carrying the chunk name and line; an out-of-range number has
    // its own message.
    RunResult result = runExpectingFailure("clock.set_source('link')");
    EXPECT_NE(result.message.find("[string \"test\"]:1: unknown clock source: link"),
              std::string::npos)
        << result.message;
    result = runExpectingFailure("clock.set_source(2)");
    EXPECT_NE(result.message.find("invalid clock source"), std::string::npos) << result.message;

    // The midi source is stored only: the clock keeps its internal tempo.
    run("clock.set_source('midi') clock.run(function() print(clock.sync(1)) end)");
    // The beat still advances at the internal 120 bpm, so `sync(1)` fires at 500 ms.
    advanceMs(500);
    EXPECT_EQ(lines.back().text, "1.0");
}

TEST_F(ClockPreludeTest, YieldsWithoutAModeSuspendForEverAndOtherModesFail)
{
    // A bare yield leaves nothing scheduled, so the coroutine stays suspended with no pending
    // entry.
    run("clock.run(function() coroutine.yield() print('never') end)");
    advanceMs(1000);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(lua.clockScheduler().pendingCount(), 0u);

    // A yield with any other value fails the whole run with the scheduler's message.
    const RunResult result = runExpectingFailure("clock.run(function() coroutine.yield(7) end)");
    EXPECT_EQ(result.message, "invalid clock scheduler mode");
    EXPECT_TRUE(runExpectingFailure("clock.sleep(1)").message.find("outside a coroutine") !=
                std::string::npos);
}

TEST_F(ClockPreludeTest, SyncToANonPositiveIntervalNeverResumes)
{
    // A non-positive sync interval never schedules a wake-up.
    run("clock.run(function() clock.sync(0) print('never') end)");
    advanceMs(2000);
    EXPECT_TRUE(lines.empty());
}

TEST_F(ClockPreludeTest, ResetEmptiesBothSchedulersButKeepsTempoAndBeat)
{
    run(R"(
        clock.internal.set_tempo(90)
        clock.run(function() while true do clock.sleep(0.01) end end)
        metro.start(1, 0.01))");
    // 2000 ms at 90 bpm is 3 beats, the beat read back after the reset.
    advanceMs(2000);
    lua.reset();
    EXPECT_EQ(lua.clockScheduler().pendingCount(), 0u);
    EXPECT_EQ(lua.metroScheduler().activeCount(), 0u);
    run("print(clock.get_tempo(), string.format('%.3f', clock.get_beats()), next(clock.threads))");
    EXPECT_EQ(lines.back().text, "90.0\t3.000\tnil");
    advanceMs(100);
    // No stale wake-ups of the cleared coroutine or metro produce errors afterwards.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ClockPreludeTest, ABadArgumentIsALuaErrorNotACrash)
{
    // Each argument is type-checked, including non-integer counts and a nil id.
    for (const char* code : {"metro.start('one', 1)", "metro.start(1, 1, 2.5)",
                             "tamu.clock_schedule_sleep(1, 'soon')", "clock.cancel(nil)"})
    {
        const RunResult result = runExpectingFailure(code);
        EXPECT_NE(result.message.find("bad argument"), std::string::npos)
            << code << ": " << result.message;
    }
}

TEST_F(ClockPreludeTest, TimeUntilNextWakeFollowsTheEarliestEntry)
{
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    // With nothing scheduled, the given maximum comes back.
    EXPECT_EQ(lua.timeUntilNextWake(milliseconds(2)), milliseconds(2));
    run("metro.start(1, 0.0015) clock.run(function() clock.sleep(0.0005) end)");
    // The 0.5 ms sleep is earlier than the 1.5 ms metro tick, so it sets the wait.
    EXPECT_EQ(lua.timeUntilNextWake(milliseconds(2)), nanoseconds(500'000));
    nowNs += 1'000'000;
    EXPECT_EQ(lua.timeUntilNextWake(milliseconds(2)), nanoseconds(0)) << "overdue reads 0";
    lua.step();
    // The step ends the sleeping coroutine, leaving the metro due at 1.5 ms, 0.5 ms away.
    EXPECT_EQ(lua.timeUntilNextWake(milliseconds(2)), nanoseconds(500'000));
}

// Over a real server: the errors reach every client as two "error" broadcasts
// with no requestId, after the run that started the coroutine got its reply.
TEST(ClockBroadcasts, FailingCoroutineBroadcastsTwoErrorsAndTheOtherKeepsRunning)
{
    // The result may be null when no free port could be had.
    auto server = test::startServerOnFreePort();
    ASSERT_NE(server, nullptr);
    test::WsTestClient client;
    ASSERT_TRUE(client.connect(server->port()));
    // Both coroutines sleep for zero seconds. The second sleeps twice, so it prints only after the
    // first one has failed.
    client.send(nlohmann::json{{"type", "run_segment"},
                               {"requestId", "r1"},
                               {"code", "clock.run(function() clock.sleep(0) error('boom') end)\n"
                                        "clock.run(function() clock.sleep(0) clock.sleep(0) "
                                        "print('still here') end)"}}
                    .dump());
    // Six frames: running, result and idle for the request, then two error broadcasts, then the
    // console line.
    const auto messages = test::nextJson(client, 6);
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0].value("state", ""), "running");
    EXPECT_EQ(messages[1].value("type", ""), "result");
    EXPECT_EQ(messages[2].value("state", ""), "idle");
    // The error names the chunk "run_segment", the name the server gives the code.
    EXPECT_EQ(messages[3], (nlohmann::json{{"type", "error"},
                                           {"ok", false},
                                           {"message", "[string \"run_segment\"]:1: boom"}}));
    EXPECT_EQ(messages[4],
              (nlohmann::json{
                  {"type", "error"}, {"ok", false}, {"message", "clock.resume callback failed"}}));
    EXPECT_EQ(messages[5].value("type", ""), "console");
    EXPECT_EQ(messages[5].value("text", ""), "still here");
    server->stop();
}

} // namespace
} // namespace vesk
