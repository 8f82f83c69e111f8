// The Lua VM on its own: standard libraries, print, run with tracebacks,
// reset, and the interrupt that lets a stopping runtime end a runaway script.
#include "LuaRuntime.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace vesk
{
namespace
{

// The stream name and the text of one call to the console sink; the tests expect "stdout" for
// print, and one print gives one line.
struct ConsoleLine
{
    std::string stream;
    std::string text;
};

// Each test gets its own runtime. The sink is installed in the constructor, so every print in a
// test lands in lines in call order. A test that installs another sink stops this capture.
class LuaRuntimeTest : public ::testing::Test
{
protected:
    LuaRuntimeTest()
    {
        // The lambda captures this, so each call appends to this fixture's lines rather than to
        // shared state.
        lua.setConsoleSink(
            [this](const std::string& stream, const std::string& text) {
                lines.push_back({stream, text});
            });
    }

    // The chunk name "test" is why error messages below start with [string "test"].
    RunResult run(const std::string& code) { return lua.run(code, "test"); }

    LuaRuntime lua;
    std::vector<ConsoleLine> lines;
};

TEST_F(LuaRuntimeTest, PrintJoinsToStringOfEveryArgumentWithTabs)
{
    // Each chunk must produce exactly one sink call. For example, print() gives one empty line
    // rather than none, arguments are joined with tabs after tostring (so __tostring is honoured),
    // and a trailing newline inside an argument stays part of the text.
    const std::pair<const char*, const char*> cases[] = {
        {"print(1, nil, true)", "1\tnil\ttrue"},
        {"print()", ""},
        {"print('a', 2.5, 'b')", "a\t2.5\tb"},
        {"print(setmetatable({}, {__tostring = function() return 'custom' end}))", "custom"},
        {"print('line\\n')", "line\n"},
    };
    for (const auto& [code, expected] : cases)
    {
        // lines is reused across cases, so it is emptied first so that lines[0] belongs to this
        // case.
        lines.clear();
        const RunResult result = run(code);
        ASSERT_TRUE(result.ok) << code << ": " << result.message;
        ASSERT_EQ(lines.size(), 1u) << code;
        EXPECT_EQ(lines[0].stream, "stdout") << code;
        EXPECT_EQ(lines[0].text, expected) << code;
    }
}

// When __tostring raises, the whole run fails with its text and the sink receives nothing, not
// even a partial line.
TEST_F(LuaRuntimeTest, PrintErrorFromBadTostringIsARunError)
{
    const RunResult result =
        run("print(setmetatable({}, {__tostring = function() error('no text') end}))");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("no text"), std::string::npos) << result.message;
    EXPECT_TRUE(lines.empty());
}

TEST_F(LuaRuntimeTest, StandardLibrariesAndHostPointerAreThere)
{
    const RunResult result = run(R"(
        for _, name in ipairs({'coroutine', 'table', 'io', 'os', 'string', 'math', 'utf8',
                               'debug', 'package'}) do
            assert(type(_G[name]) == 'table', name)
        end
        assert(type(os.execute) == 'function')
        assert(type(__tamu_host) == 'userdata')
        assert(string.format('%d', 7) == '7'))");
    EXPECT_TRUE(result.ok) << result.message;
}

TEST_F(LuaRuntimeTest, SyntaxErrorHasMessageAndNoTraceback)
{
    // The chunk name is quoted whole in the message prefix. A syntax error fails while loading,
    // before any frame exists, so there is no traceback.
    const RunResult result = lua.run("x = = 1", "main.lua:line:3");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.rfind("[string \"main.lua:line:3\"]:1:", 0), 0u) << result.message;
    EXPECT_TRUE(result.traceback.empty()) << result.traceback;
}

TEST_F(LuaRuntimeTest, RunTimeErrorTracebackShowsTheFailingFrames)
{
    const RunResult result = run(R"(
        local function inner() error('boom') end
        local function outer() inner() end
        outer())");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "[string \"test\"]:2: boom");
    // Taken while the failing frames still exist, so both functions appear.
    EXPECT_EQ(result.traceback.rfind(result.message + "\nstack traceback:", 0), 0u)
        << result.traceback;
    EXPECT_NE(result.traceback.find("'inner'"), std::string::npos) << result.traceback;
    EXPECT_NE(result.traceback.find("'outer'"), std::string::npos) << result.traceback;
}

TEST_F(LuaRuntimeTest, NonStringErrorObjectsBecomeText)
{
    // Error values that are not strings still become text. A table without __tostring and nil get
    // a placeholder naming their type, __tostring is used when present, and a number becomes its
    // digits. Each case fails at run time, so a traceback is still taken.
    const std::pair<const char*, const char*> cases[] = {
        {"error({})", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() return 'as text' end}))", "as text"},
        {"error(nil)", "(error object is a nil value)"},
        {"error(42)", "42"},
    };
    for (const auto& [code, expected] : cases)
    {
        const RunResult result = run(code);
        EXPECT_FALSE(result.ok) << code;
        EXPECT_EQ(result.message, expected) << code;
        EXPECT_FALSE(result.traceback.empty()) << code;
    }
}

TEST_F(LuaRuntimeTest, FailedRunKeepsGlobalsAndTheVmGoesOn)
{
    // The assignment executes before error and nothing rolls it back, so kept survives the failed
    // run. The next two runs show the same VM keeps its state.
    EXPECT_FALSE(run("kept = 41; error('after the assignment')").ok);
    const RunResult next = run("assert(kept == 41); kept = kept + 1");
    EXPECT_TRUE(next.ok) << next.message;
    EXPECT_TRUE(run("assert(kept == 42)").ok);
}

TEST_F(LuaRuntimeTest, ReturnedValuesAreDropped)
{
    // Each run returns 10,000 values; 200 runs would pass the VM's stack
    // limit (LUAI_MAXSTACK, 1,000,000 slots) if results were left behind.
    ASSERT_TRUE(run("big = {} for i = 1, 10000 do big[i] = i end").ok);
    // 200 runs times 10,000 values is 2,000,000 slots, twice the limit. A leak would therefore
    // fail about halfway through the loop.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(run("return table.unpack(big)").ok) << i;
}

TEST_F(LuaRuntimeTest, ResetGivesAFreshVmWithPrintStillRouted)
{
    ASSERT_TRUE(run("before_reset = 1; string.extra = true").ok);
    // reset replaces the VM, so globals and additions to library tables are gone. The sink
    // installed by the fixture stays attached, so print from the new VM still reaches lines.
    lua.reset();
    const RunResult result =
        run("assert(before_reset == nil); assert(string.extra == nil); print('after')");
    EXPECT_TRUE(result.ok) << result.message;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "after");
}

// Closing the old VM runs its finalizers; one that starts a metro or a clock
// wait must not leave it ticking into the new VM. Before, the schedulers were
// cleared first and the finalizer's metro survived the reset.
TEST_F(LuaRuntimeTest, ResetClosesTheOldVmBeforeClearingTheSchedulers)
{
    // Only the global keep reaches this table, so it is collected when reset closes the VM. Its
    // finalizer then schedules a metro and a clock sleep.
    ASSERT_TRUE(run("keep = setmetatable({}, {__gc = function() "
                    "metro.start(1, 0.01) tamu.clock_schedule_sleep(99, 0.01) end})")
                    .ok);
    lua.reset();
    // Both schedulers must be empty afterwards, which holds only if they are cleared after the
    // close that ran the finalizer.
    EXPECT_FALSE(lua.metroScheduler().nextDueNs().has_value());
    EXPECT_EQ(lua.clockScheduler().pendingCount(), 0u);
}

// util.time counts the runtime's steady (wall) time: a second of sleep is a
// second. Before, it read os.clock (CPU time), which barely moves then.
TEST_F(LuaRuntimeTest, UtilTimeCountsWallTimeFromTheRuntimeClock)
{
    // The injected source starts at a nonzero 7 s. Moving it by 1,250,000,000 ns must move
    // util.time by 1.25, so util.time is in seconds from this source.
    std::int64_t nowNs = 7'000'000'000;
    lua.setTimeSource([&nowNs] { return nowNs; });
    ASSERT_TRUE(run("t0 = util.time()").ok);
    nowNs += 1'250'000'000;
    const RunResult result = run("local d = util.time() - t0 "
                                 "assert(math.abs(d - 1.25) < 1e-6, 'moved ' .. d)");
    EXPECT_TRUE(result.ok) << result.message;
}

TEST_F(LuaRuntimeTest, BinaryChunksAreRefused)
{
    // The escape byte followed by "Lua" marks a precompiled chunk; the zero bytes only pad it. Run
    // loads text only, so it must refuse the chunk.
    const std::string binary = std::string("\x1bLua", 4) + std::string(32, '\0');
    const RunResult result = run(binary);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("binary chunk"), std::string::npos) << result.message;
}

TEST_F(LuaRuntimeTest, InterruptEndsARunawayScriptFromAnotherThread)
{
    std::promise<void> started;
    // This replaces the fixture's sink. The first print fulfils the promise, and the script prints
    // only once because a second set_value would throw.
    lua.setConsoleSink([&started](const std::string&, const std::string&) { started.set_value(); });
    std::future<RunResult> outcome =
        std::async(std::launch::async, [this] { return run("print('go') while true do end"); });
    // Waiting for 'go' makes the interrupt arrive while the endless loop runs, not before run has
    // started.
    started.get_future().wait();
    // This is called from the test thread while the async thread is still inside run.
    lua.requestInterrupt();
    const RunResult result = outcome.get();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(LuaRuntime::interruptedMessage), std::string::npos)
        << result.message;
}

TEST_F(LuaRuntimeTest, InterruptAlsoReachesCoroutines)
{
    // The request is made before run starts and must still end a loop that runs inside a
    // coroutine.
    lua.requestInterrupt();
    const RunResult result =
        run("local co = coroutine.wrap(function() while true do end end) co()");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(LuaRuntime::interruptedMessage), std::string::npos)
        << result.message;
}

} // namespace
} // namespace vesk
