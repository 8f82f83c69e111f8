// What a script can do to the host through the standard libraries: each line
// below used to crash the process (a segfault, a double free, mutated
// bytecode) or read the host's standard input. Run under the sanitizer tree,
// any memory fault aborts the binary; each case must instead end as a clear
// Lua error. Also the text-only loading, the stop that pcall cannot swallow,
// the interruptible pattern matcher, os.execute and the test helper itself.
#include "LuaRuntime.h"
#include "LuaSandbox.h"
#include "LuaScriptChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

namespace vesk
{
namespace
{

// One hostile case: a label for failure output, the chunk to run, and a fragment that must appear
// in the error it produces.
struct FailingScript
{
    const char* name;
    const char* code;
    const char* expectedMessage; // a part of the Lua error text
};

TEST(LuaSandbox, HostileScriptsEndAsLuaErrorsNotCrashes)
{
    // Expected messages are either SandboxMessages constants or Lua's own errors. For example,
    // package.loadlib must be absent (calling it is a call of nil), reads from standard input must
    // find it closed, and load, loadfile, dofile and require must all refuse binary chunks.
    const FailingScript cases[] = {
        // Was a segfault: print read its runtime from the upvalue set to nil.
        {"upvalue of print", "debug.setupvalue(print, 1, nil) print('x')",
         SandboxMessages::nativeUpvalue},
        {"upvalue of an o function", "debug.setupvalue(o.create, 1, {}) o.create()",
         SandboxMessages::nativeUpvalue},
        // The gmatch iterator trusts its state upvalue.
        {"upvalue of a gmatch iterator",
         "local it = string.gmatch('abc', '.') debug.setupvalue(it, 3, {}) it()",
         SandboxMessages::nativeUpvalue},
        // Was a double free: o kept its scratch in a userdata whose __gc a
        // script could call; the scratch now lives outside the VM.
        {"o scratch finalizer by hand",
         "local _, s = debug.getupvalue(o.create, 2) getmetatable(s).__gc(s) o.create()",
         "attempt to index a nil value"},
        {"file finalizer twice by hand",
         "local f = io.tmpfile() local gc = getmetatable(f).__gc gc(f) gc(f) f:write('x')",
         "attempt to use a closed file"},
        // A light userdata dressed as a file handle.
        {"userdata metatable swap",
         "debug.setmetatable(__tamu_host, getmetatable(io.stdout)) io.stdout.write(__tamu_host, 'x')",
         SandboxMessages::userdataMetatable},
        {"registry", "debug.getregistry()", SandboxMessages::getRegistry},
        // gsub holds pointers into its subject: freeing it mid-call.
        {"local of a C frame",
         "string.gsub('abc', '.', function() debug.setlocal(2, 1, nil) collectgarbage() end)",
         SandboxMessages::nativeLocal},
        {"native library", "package.loadlib('libc.so.6', 'abort')()",
         "attempt to call a nil value (field 'loadlib')"},
        {"hook removal", "debug.sethook()", SandboxMessages::setHook},
        // Bytecode: precompiled chunks are not verified by Lua.
        {"load of bytecode",
         "local f, e = load(string.dump(function() return 1 end)) assert(f == nil) error(e)",
         "attempt to load a binary chunk (mode is 't')"},
        {"load of mutated bytecode in binary mode",
         "local b = string.dump(function() return 1 end) "
         "b = b:sub(1, 20) .. '\\255\\255\\255\\255' .. b:sub(25) "
         "local f, e = load(b, 'x', 'b') assert(f == nil) error(e)",
         "attempt to load a text chunk (mode is 'b')"},
        {"load from a reader function",
         "local parts = {string.dump(function() end)} "
         "local f, e = load(function() return table.remove(parts) end) assert(f == nil) error(e)",
         "attempt to load a binary chunk"},
        {"loadfile of bytecode",
         "local name = os.tmpname() local h = io.open(name, 'wb') "
         "h:write(string.dump(function() return 1 end)) h:close() "
         "local f, e = loadfile(name) os.remove(name) assert(f == nil) error(e)",
         "attempt to load a binary chunk"},
        {"dofile of bytecode",
         "local name = os.tmpname() local h = io.open(name, 'wb') "
         "h:write(string.dump(function() return 1 end)) h:close() "
         "local ok, e = pcall(dofile, name) os.remove(name) error(e)",
         "attempt to load a binary chunk"},
        {"require of a bytecode file",
         "local name = os.tmpname() local h = io.open(name .. '.lua', 'wb') "
         "h:write(string.dump(function() return 1 end)) h:close() "
         "package.path = name .. '.lua' local ok, e = pcall(require, 'anything') "
         "os.remove(name .. '.lua') os.remove(name) error(e)",
         "error loading module 'anything'"},
        // The host's standard input is never read.
        {"io.read", "io.read()", "default input file is closed"},
        {"io.stdin:read", "io.stdin:read('l')", "attempt to use a closed file"},
        {"io.lines", "for l in io.lines() do end", "attempt to use a closed file"},
        {"loadfile from standard input", "loadfile()", SandboxMessages::standardInput},
        {"dofile from standard input", "dofile()", SandboxMessages::standardInput},
    };
    for (const FailingScript& c : cases)
    {
        // A fresh runtime per case keeps metatables or upvalues changed by one case from affecting
        // a later case.
        LuaRuntime lua;
        // A chunk name starting with '=' is used as written in messages, without the [string
        // "..."] wrapper.
        const RunResult result = lua.run(c.code, "=hostile");
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_NE(result.message.find(c.expectedMessage), std::string::npos)
            << c.name << ": " << result.message;
        // The VM is still whole after each.
        EXPECT_TRUE(lua.run("assert(1 + 1 == 2)", "=after").ok) << c.name;
    }
}

// These are the ordinary uses the restrictions must leave working.
TEST(LuaSandbox, TextChunksStillLoadEverywhere)
{
    LuaRuntime lua;
    // expectScript loads the checks first, so expect_eq exists. The debug calls show how narrow
    // the limits are: setlocal works on a Lua frame, setupvalue on a Lua function, setmetatable on
    // a number, and gethook reports nil to scripts.
    test::expectScript(lua, R"(
        expect_eq(load('return 1 + 1')(), 2, 'load text')
        local env = {y = 5}
        expect_eq(load('return y', 'c', 't', env)(), 5, 'load with env')
        local parts = {'return ', '4'}
        expect_eq(load(function() return table.remove(parts, 1) end)(), 4, 'load from a reader')
        local name = os.tmpname()
        local h = io.open(name, 'w') h:write('return 7') h:close()
        expect_eq(loadfile(name)(), 7, 'loadfile text')
        expect_eq(dofile(name), 7, 'dofile text')
        os.remove(name)
        expect_eq(require('util') == util, true, 'embedded modules still load')
        expect_eq(debug.gethook(), nil, 'scripts see no hook of their own')
        local function f() local a = 1; debug.setlocal(1, 1, 2); return a end
        expect_eq(f(), 2, 'setlocal on a Lua frame')
        local up = 1
        local function g() return up end
        debug.setupvalue(g, 1, 3)
        expect_eq(g(), 3, 'setupvalue on a Lua function')
        expect_eq(getmetatable(debug.setmetatable(10, nil)), nil, 'setmetatable on a number')
    )");
}

// The patterns behave as the standard library's.
TEST(LuaSandbox, PatternFunctionsKeepTheirResults)
{
    LuaRuntime lua;
    // Results are wrapped in tables so counts and positions are compared too. For example,
    // gsub('abc', '', '-') matches the empty string at 4 positions, giving '-a-b-c-' and 4.
    test::expectScript(lua, R"(
        expect_eq({string.find('hello world', 'o w')}, {5, 7}, 'plain find')
        expect_eq({string.find('a.b', '.', 1, true)}, {2, 2}, 'find plain flag')
        expect_eq({string.find('key = value', '(%w+)%s*=%s*(%w+)')}, {1, 11, 'key', 'value'}, 'captures')
        expect_eq({('  x'):find('^%s*()')}, {1, 2, 3}, 'anchor and position capture')
        expect_eq(string.match('[[nested]]', '%b[]'), '[[nested]]', 'balance')
        expect_eq(string.match('THE (quick) fox', '%f[%a]%a+', 5), 'quick', 'frontier')
        expect_eq(string.match('abcabc', '(abc)%1'), 'abc', 'back reference')
        expect_eq(string.match('x', 'y'), nil, 'no match')
        expect_eq(string.match('hello', '.-l'), 'hel', 'lazy')
        expect_eq(string.match('hello', '.*l'), 'hell', 'greedy')
        expect_eq(string.match('ab', 'a?b'), 'ab', 'optional')
        expect_eq(string.match('2024-01-05', '(%d+)-(%d+)-(%d+)$'), '2024', 'end anchor')
        expect_eq(string.match('[a-z]', '[%[]'), '[', 'escaped set')
        expect_eq(string.match('x]', '[]]'), ']', 'first ] is a member')
        expect_eq(string.match('Q', '[^%l]'), 'Q', 'negated set')
        local words = {}
        for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do words[#words + 1] = k .. v end
        expect_eq(words, {'a1', 'b2'}, 'gmatch')
        local from3 = {}
        for w in ('one two three'):gmatch('%a+', 5) do from3[#from3 + 1] = w end
        expect_eq(from3, {'two', 'three'}, 'gmatch init')
        expect_eq({string.gsub('hello world', 'o', '0')}, {'hell0 w0rld', 2}, 'gsub text')
        expect_eq({string.gsub('abc', '%w', '%0%0')}, {'aabbcc', 3}, 'gsub %0')
        expect_eq({string.gsub('abc', '', '-')}, {'-a-b-c-', 4}, 'gsub empty match')
        expect_eq({string.gsub('$name', '%$(%w+)', {name = 'vesk'})}, {'vesk', 1}, 'gsub table')
        expect_eq({string.gsub('1 2', '%d', function(d) return d * 2 end)}, {'2 4', 2}, 'gsub function')
        expect_eq({string.gsub('aaa', 'a', 'b', 2)}, {'bba', 2}, 'gsub max')
        expect_eq({string.gsub('hello', '^h', 'H')}, {'Hello', 1}, 'gsub anchored')
        expect_eq(select(2, pcall(string.gsub, 'a', 'a', '%2')), 'invalid capture index %2', 'bad capture')
    )");
}

TEST(LuaSandbox, MalformedPatternsAreLuaErrors)
{
    // Each malformed pattern or replacement must fail with the standard library's wording.
    // ('(a)'):rep(33) asks for 33 captures, one over Lua's default limit of 32.
    const std::pair<const char*, const char*> cases[] = {
        {"string.find('a', '%')", "malformed pattern (ends with '%')"},
        {"string.find('a', '[a')", "malformed pattern (missing ']')"},
        {"string.find('a', '%b')", "missing arguments to '%b'"},
        {"string.find('a', '%f')", "missing '[' after '%f' in pattern"},
        {"string.find('a', '(a')", "unfinished capture"},
        {"string.match('a', 'a)')", "invalid pattern capture"},
        {"string.find('a', '%1')", "invalid capture index %1"},
        {"string.gsub('a', 'a', '%x')", "invalid use of '%' in replacement string"},
        {"string.find(('a'):rep(300), ('(a)'):rep(33))", "too many captures"},
        {"string.gsub('a', 'a', {a = {}})", "invalid replacement value (a table)"},
    };
    for (const auto& [code, expected] : cases)
    {
        // A new runtime per case, so every case starts from an untouched VM.
        LuaRuntime lua;
        const RunResult result = lua.run(code, "=pattern");
        EXPECT_FALSE(result.ok) << code;
        EXPECT_NE(result.message.find(expected), std::string::npos) << code << ": "
                                                                      << result.message;
    }
}

// Runs code on another thread, waits for its first print, stops it and
// returns the result with the time the stop took.
struct StoppedRun
{
    // The error the stopped run returned, which is expected to contain stoppedMessage.
    RunResult result;
    // Time from requestStop until run returned, zero-initialised.
    std::chrono::milliseconds took{};
};

// The order of calls matters. The sink is installed before the thread starts. The stop is
// requested only after the script's first print. outcome.get waits for run to return. finishStop
// comes only after that, and the later runs in the tests succeed after it.
StoppedRun stopAfterFirstPrint(LuaRuntime& lua, const std::string& code)
{
    std::promise<void> started;
    // Only the script's thread writes once. It keeps set_value to a single call, since a second
    // call on the promise would throw.
    bool once = false;
    lua.setConsoleSink(
        [&](const std::string&, const std::string&)
        {
            if (!once)
            {
                once = true;
                started.set_value();
            }
        });
    std::future<RunResult> outcome =
        std::async(std::launch::async, [&lua, &code] { return lua.run(code, "=runaway"); });
    started.get_future().wait();
    // Timing starts at the request, so took measures how fast the stop lands, not how long the
    // script ran.
    const auto begin = std::chrono::steady_clock::now();
    lua.requestStop();
    StoppedRun stopped;
    stopped.result = outcome.get();
    stopped.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    lua.finishStop();
    return stopped;
}

// pcall cannot swallow the stop: it is raised again at the next instruction
// until the chunk has unwound. Before, each of these ran for ever.
TEST(LuaSandbox, StopCannotBeCaughtAndReachesPatternsAndCommands)
{
    // Each case keeps running in a different way: pcall and xpcall loops that catch a plain error,
    // coroutines, an attempt to remove the hook, backtracking matches, and a 30 s shell sleep. For
    // example, 40 'a's against twelve lazy 'a-' items and a 'b' that never matches makes the
    // matcher try a very large number of splits.
    const std::pair<const char*, const char*> cases[] = {
        {"pcall in a loop", "print('go') while true do pcall(function() while true do end end) end"},
        {"xpcall with a handler",
         "print('go') while true do xpcall(function() while true do end end, function(m) return m end) end"},
        {"coroutines in a loop",
         "print('go') while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
        {"hook removal tried", "print('go') pcall(debug.sethook) while true do end"},
        {"backtracking find", "print('go') string.find(('a'):rep(40), ('a-'):rep(12) .. 'b')"},
        {"backtracking gsub", "print('go') while true do pcall(string.gsub, ('a'):rep(40), ('a-'):rep(12) .. 'b', '') end"},
        {"long os.execute", "print('go') os.execute('sleep 30')"},
    };
    for (const auto& [name, code] : cases)
    {
        LuaRuntime lua;
        const StoppedRun stopped = stopAfterFirstPrint(lua, code);
        EXPECT_FALSE(stopped.result.ok) << name;
        EXPECT_NE(stopped.result.message.find(LuaRuntime::stoppedMessage), std::string::npos)
            << name << ": " << stopped.result.message;
        // For the os.execute case, 100 ms is far below the 30 s sleep, so the stop must also end
        // the wait on the command.
        EXPECT_LT(stopped.took.count(), 100) << name;
        // After the stop, scripts run again.
        EXPECT_TRUE(lua.run("assert(('ab'):find('b') == 2)", "=after").ok) << name;
    }
}

TEST(LuaSandbox, StopEndsEveryClockCoroutineAndMetro)
{
    LuaRuntime lua;
    // Two clock coroutines, parked in sleep and in sync, plus an endless metro and one counted to
    // 4; all are still pending when run returns.
    ASSERT_TRUE(lua.run("clock.run(function() while true do clock.sleep(0.01) end end) "
                        "clock.run(function() while true do clock.sync(1) end end) "
                        "metro.start(1, 0.01) metro.start(2, 0.5, 4)",
                        "=scheduled")
                    .ok);
    EXPECT_EQ(lua.clockScheduler().pendingCount(), 2u);
    EXPECT_TRUE(lua.metroScheduler().nextDueNs().has_value());
    // requestStop and finishStop are called with no run in progress; both schedulers must end up
    // empty and the VM must still run code.
    lua.requestStop();
    lua.finishStop();
    EXPECT_EQ(lua.clockScheduler().pendingCount(), 0u);
    EXPECT_FALSE(lua.metroScheduler().nextDueNs().has_value());
    EXPECT_TRUE(lua.run("x = 1", "=after").ok);
}

TEST(LuaSandbox, ExecuteReadsNoStandardInputAndReportsTheExit)
{
    LuaRuntime lua;
    // A non-zero exit gives nil, 'exit' and the status. A zero exit gives true, 'exit' and 0. With
    // no command, the result is true when a shell is present.
    test::expectScript(lua, R"(
        expect_eq({os.execute('exit 3')}, {nil, 'exit', 3}, 'exit status')
        expect_eq({os.execute('true')}, {true, 'exit', 0}, 'success')
        expect_eq(os.execute(), true, 'a shell is there')
        -- cat on the host's input would block; it reads /dev/null instead
        expect_eq({os.execute('cat')}, {true, 'exit', 0}, 'no standard input')
    )");
}

// The helper the Lua checks rely on compares whole tables: before, it only
// compared the array part, so {a = 1} equalled {a = 2}.
TEST(LuaSandbox, ExpectEqComparesWholeTables)
{
    LuaRuntime lua;
    // Only the checks library is loaded, not expectScript, because each case's ok flag is asserted
    // directly and some are meant to fail.
    ASSERT_TRUE(lua.run(test::luaChecks, "=checks").ok);
    // The failing cases differ only outside the array part. For {} against {b = false}, the first
    // loop finds nothing in a, but the second sees a.b == nil and fails even though the other
    // value is false.
    const std::pair<const char*, bool> cases[] = {
        {"expect_eq({a = 1}, {a = 1})", true},
        {"expect_eq({1, 2, x = {y = 3}}, {1, 2, x = {y = 3}})", true},
        {"expect_eq({a = 1}, {a = 2})", false},
        {"expect_eq({a = 1}, {})", false},
        {"expect_eq({}, {b = false})", false},
        {"expect_eq({1, x = {y = 3}}, {1, x = {y = 4}})", false},
    };
    for (const auto& [code, passes] : cases)
        EXPECT_EQ(lua.run(code, "=check").ok, passes) << code;
}

} // namespace
} // namespace vesk
