// The clock and metro API of the Lua VM: the native `tamu` functions over
// ClockScheduler and MetroScheduler, the Lua prelude that builds the `clock`
// and `metro` tables on them, and the scheduler step that resumes due clock
// coroutines and delivers metro ticks. Worker thread only.
#include "LuaRuntime.h"
#include "LuaNative.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>

namespace vesk
{
namespace
{

constexpr const char* preludeChunkName = "@core/clock.lua";
constexpr const char* clockResumeFailed = "clock.resume callback failed";
constexpr const char* metroTickFailed = "metro.event.tick callback failed";
constexpr const char* midiSourceNotice = "clock source 'midi' is unsupported in first pass";
constexpr const char* outOfMemoryText = "not enough memory";

// clock.run keeps coroutines by id; sleep and sync yield (mode, ...) to
// clock.resume, which hands the wake-up to the native scheduler. The natives
// and library functions are captured as locals so a script that reassigns
// `tamu` or `coroutine` does not break the clock. Errors raised for the caller
// use level 2 (the script's line), errors of the machinery level 0.
constexpr const char* preludeSource = R"lua(
local tamu = tamu
local co_create, co_resume, co_status, co_yield =
    coroutine.create, coroutine.resume, coroutine.status, coroutine.yield
local error, pairs, select, tostring, type = error, pairs, select, tostring, type

clock = {threads = {}, transport = {}, internal = {}}
local next_id = 1

function clock.cancel(id)
    tamu.clock_cancel(id)
    clock.threads[id] = nil
end

-- What a resume left: finished, failed, or yielded (mode, ...).
local function after_resume(id, co, ok, ...)
    if co_status(co) == "dead" then
        -- A dead coroutine never runs again: forget it either way.
        clock.cancel(id)
        if not ok then error((...), 0) end
        return
    end
    if not ok then error((...), 0) end
    local mode = (...)
    if mode == 0 then
        tamu.clock_schedule_sleep(id, select(2, ...))
    elseif mode == 1 then
        tamu.clock_schedule_sync(id, select(2, ...))
    elseif mode ~= nil then
        error("invalid clock scheduler mode", 0)
    end
end

function clock.resume(id, ...)
    local co = clock.threads[id]
    if co == nil then return end
    after_resume(id, co, co_resume(co, ...))
end

function clock.run(f, ...)
    local co = co_create(f)
    local id = next_id
    next_id = next_id + 1
    clock.threads[id] = co
    clock.resume(id, ...)
    return id
end

local function inside_run(name)
    if not coroutine.isyieldable() then
        error(name .. " called outside a coroutine: it waits only inside clock.run(function() ... end)", 3)
    end
end
function clock.sleep(...) inside_run("clock.sleep") return co_yield(0, ...) end
function clock.sync(...) inside_run("clock.sync") return co_yield(1, ...) end

function clock.clear()
    for id in pairs(clock.threads) do clock.cancel(id) end
    clock.transport.start = nil
    clock.transport.stop = nil
end

function clock.set_source(source)
    if type(source) == "number" then
        return tamu.clock_set_source(source)
    elseif source == "internal" then
        return tamu.clock_set_source(0)
    elseif source == "midi" then
        return tamu.clock_set_source(1)
    end
    error("unknown clock source: " .. tostring(source), 2)
end

function clock.get_beats() return tamu.clock_get_time_beats() end
function clock.get_tempo() return tamu.clock_get_tempo() end
function clock.get_beat_sec() return 60 / tamu.clock_get_tempo() end

function clock.internal.set_tempo(bpm) return tamu.clock_internal_set_tempo(bpm) end
function clock.internal.start() return tamu.clock_internal_start() end
function clock.internal.stop() return tamu.clock_internal_stop() end

metro = {event = {}}
function metro.event.tick(i, stage) end
local function whole(value, optional)
    return (optional and value == nil) or math.tointeger(value) ~= nil
end
function metro.start(index, time_sec, count, stage)
    if not whole(index) then
        error("bad argument #1 to 'metro.start' (index: a whole metro number 1, 2, ... expected, got " .. tostring(index) .. ")", 2)
    end
    if type(time_sec) ~= "number" then
        error("bad argument #2 to 'metro.start' (seconds between ticks: a number > 0 expected, got " .. tostring(time_sec) .. ")", 2)
    end
    if not whole(count, true) then
        error("bad argument #3 to 'metro.start' (count: a whole number of ticks expected, 0 or less for ever, got " .. tostring(count) .. ")", 2)
    end
    if not whole(stage, true) then
        error("bad argument #4 to 'metro.start' (stage: a whole number from 0 expected, got " .. tostring(stage) .. ")", 2)
    end
    return tamu.metro_start(index, time_sec, count, stage)
end
function metro.stop(index) return tamu.metro_stop(index) end
function metro.clear() return tamu.metro_clear() end
)lua";

// Native functions below are plain frames: every luaL_check* comes first and
// no object with a destructor is alive when one of them raises (longjmp).

LuaRuntime& hostOf(lua_State* L)
{
    return runtimeOfState(L);
}

// Scripts number metros from 1; 0 and below mean the first one as well.
std::int64_t metroIndexFromLua(lua_Integer index)
{
    return index >= 1 ? index - 1 : 0;
}

// Lua integers wrap on overflow; so does the stage a script sees.
lua_Integer plusOne(std::int64_t value)
{
    return static_cast<lua_Integer>(static_cast<std::uint64_t>(value) + 1u);
}

int clockScheduleSleep(lua_State* L)
{
    const lua_Integer id = luaL_checkinteger(L, 1);
    const lua_Number seconds = luaL_checknumber(L, 2);
    if (!hostOf(L).clockScheduler().scheduleSleep(id, seconds))
        return luaL_error(L, "%s", outOfMemoryText);
    return 0;
}

int clockScheduleSync(lua_State* L)
{
    const lua_Integer id = luaL_checkinteger(L, 1);
    const lua_Number beats = luaL_checknumber(L, 2);
    const lua_Number offset = luaL_optnumber(L, 3, 0.0);
    if (!hostOf(L).clockScheduler().scheduleSync(id, beats, offset))
        return luaL_error(L, "%s", outOfMemoryText);
    return 0;
}

int clockCancel(lua_State* L)
{
    const lua_Integer id = luaL_checkinteger(L, 1);
    hostOf(L).clockScheduler().cancel(id);
    return 0;
}

int clockSetSource(lua_State* L)
{
    const lua_Integer source = luaL_checkinteger(L, 1);
    if (source != ClockScheduler::sourceInternal && source != ClockScheduler::sourceMidi)
        return luaL_error(L, "invalid clock source");
    LuaRuntime& runtime = hostOf(L);
    runtime.clockScheduler().setSource(static_cast<int>(source));
    if (source == ClockScheduler::sourceMidi)
        runtime.emitConsole("info", midiSourceNotice, std::strlen(midiSourceNotice));
    return 0;
}

int clockGetTimeBeats(lua_State* L)
{
    lua_pushnumber(L, hostOf(L).clockScheduler().currentBeat());
    return 1;
}

// Seconds of the runtime's steady clock (wall time for music: it keeps
// counting while a script sleeps, unlike os.clock's CPU time).
int steadyTimeSeconds(lua_State* L)
{
    constexpr double nanosPerSecond = 1e9;
    lua_pushnumber(L, static_cast<lua_Number>(hostOf(L).clockScheduler().nowNs()) / nanosPerSecond);
    return 1;
}

int clockGetTempo(lua_State* L)
{
    lua_pushnumber(L, hostOf(L).clockScheduler().tempo());
    return 1;
}

int clockInternalSetTempo(lua_State* L)
{
    const lua_Number bpm = luaL_checknumber(L, 1);
    hostOf(L).clockScheduler().setTempo(bpm);
    return 0;
}

// Calls clock.transport[name]() when the script set one. Its errors belong to
// the script that started or stopped the clock.
void callTransport(lua_State* L, const char* name)
{
    if (lua_getglobal(L, "clock") == LUA_TTABLE && lua_getfield(L, -1, "transport") == LUA_TTABLE &&
        lua_getfield(L, -1, name) != LUA_TNIL)
        lua_call(L, 0, 0);
}

int clockInternalStart(lua_State* L)
{
    hostOf(L).clockScheduler().start();
    callTransport(L, "start");
    return 0;
}

int clockInternalStop(lua_State* L)
{
    hostOf(L).clockScheduler().stop();
    callTransport(L, "stop");
    return 0;
}

int metroStart(lua_State* L)
{
    const lua_Integer index = luaL_checkinteger(L, 1);
    const lua_Number seconds = luaL_checknumber(L, 2);
    // Left out, a metro runs for ever from stage 0.
    const lua_Integer count = luaL_optinteger(L, 3, 0);
    const lua_Integer stage = luaL_optinteger(L, 4, 0);
    if (!hostOf(L).metroScheduler().start(metroIndexFromLua(index), seconds, count, stage))
        return luaL_error(L, "%s", outOfMemoryText);
    return 0;
}

int metroStop(lua_State* L)
{
    const lua_Integer index = luaL_checkinteger(L, 1);
    hostOf(L).metroScheduler().stop(metroIndexFromLua(index));
    return 0;
}

int metroClear(lua_State* L)
{
    hostOf(L).metroScheduler().clear();
    return 0;
}

const luaL_Reg schedulerFunctions[] = {
    {"clock_schedule_sleep", clockScheduleSleep},
    {"clock_schedule_sync", clockScheduleSync},
    {"clock_cancel", clockCancel},
    {"clock_set_source", clockSetSource},
    {"clock_get_time_beats", clockGetTimeBeats},
    {"clock_get_tempo", clockGetTempo},
    {"steady_time", steadyTimeSeconds},
    {"clock_internal_set_tempo", clockInternalSetTempo},
    {"clock_internal_start", clockInternalStart},
    {"clock_internal_stop", clockInternalStop},
    {"metro_start", metroStart},
    {"metro_stop", metroStop},
    {"metro_clear", metroClear},
    {nullptr, nullptr},
};

// Adds the natives to the global `tamu` (made here when no one made it yet)
// and runs the prelude. Runs under lua_pcall; argument 1 is the runtime.
int openSchedulerApi(lua_State* L)
{
    void* runtime = lua_touserdata(L, 1);
    if (lua_getglobal(L, "tamu") != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "tamu");
    }
    lua_pushlightuserdata(L, runtime);
    luaL_setfuncs(L, schedulerFunctions, 1);
    lua_pop(L, 1);

    if (luaL_loadbufferx(L, preludeSource, std::strlen(preludeSource), preludeChunkName, "t") !=
        LUA_OK)
        return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

// Message handler of the scheduler's callbacks: the error as text, no
// traceback (the broadcast carries the message alone).
int callbackMessageHandler(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
    {
        lua_settop(L, 1);
        return 1;
    }
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
        return 1;
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    return 1;
}

// Calls table.field(arg1, arg2), where table is a global or a path of two
// names below one. Returns false when a name on the way is nil (nothing to
// call); any other failure raises. Runs under lua_pcall.
int callScriptCallback(lua_State* L, const char* global, const char* field, const char* sub)
{
    lua_getglobal(L, global);
    if (lua_isnil(L, -1))
        return 0;
    if (lua_getfield(L, -1, field) == LUA_TNIL)
        return 0;
    if (sub != nullptr && lua_getfield(L, -1, sub) == LUA_TNIL)
        return 0;
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 0);
    return 1;
}

int resumeClockCoroutine(lua_State* L)
{
    lua_pushboolean(L, callScriptCallback(L, "clock", "resume", nullptr));
    return 1;
}

int deliverMetroTick(lua_State* L)
{
    lua_pushboolean(L, callScriptCallback(L, "metro", "event", "tick"));
    return 1;
}

} // namespace

std::string LuaRuntime::openClockApi(lua_State* L)
{
    const int base = lua_gettop(L);
    lua_pushcfunction(L, openSchedulerApi);
    lua_pushlightuserdata(L, this);
    if (lua_pcall(L, 1, 0, 0) == LUA_OK)
        return {};
    const char* text = lua_tostring(L, -1);
    std::string message = "failed to load builtin clock/metro lua: ";
    message += text != nullptr ? text : "unknown error";
    lua_settop(L, base);
    return message;
}

void LuaRuntime::finishCallback(int base, const char* failure)
{
    lua_State* L = state;
    if (lua_pcall(L, 2, 1, base + 1) != LUA_OK)
    {
        const char* text = lua_tostring(L, -1);
        std::string message = text != nullptr ? text : "unknown error";
        lua_settop(L, base);
        emitError(message);
        emitError(failure);
        return;
    }
    const bool called = lua_toboolean(L, -1) != 0;
    lua_settop(L, base);
    if (!called)
        emitError(failure);
}

void LuaRuntime::step()
{
    flushDroppedConsoleLines();
    lua_State* L = state;
    if (L == nullptr)
        return; // the last reset failed; nothing can be scheduled

    // Stack per callback: message handler, trampoline, two arguments.
    musicalClock.collectDue(clockWakes);
    for (const ClockWake& wake : clockWakes)
    {
        const int base = lua_gettop(L);
        lua_pushcfunction(L, callbackMessageHandler);
        lua_pushcfunction(L, resumeClockCoroutine);
        lua_pushinteger(L, wake.id);
        lua_pushnumber(L, wake.value);
        finishCallback(base, clockResumeFailed);
    }

    metroTimers.collectTicks(metroTicks);
    for (const MetroTick& tick : metroTicks)
    {
        const int base = lua_gettop(L);
        lua_pushcfunction(L, callbackMessageHandler);
        lua_pushcfunction(L, deliverMetroTick);
        lua_pushinteger(L, plusOne(tick.index));
        lua_pushinteger(L, plusOne(tick.stage));
        finishCallback(base, metroTickFailed);
    }
}

void LuaRuntime::setTimeSource(const SteadyTimeSource& now)
{
    musicalClock.setTimeSource(now);
    metroTimers.setTimeSource(now);
}

std::chrono::nanoseconds LuaRuntime::timeUntilNextWake(std::chrono::nanoseconds cap) const noexcept
{
    std::optional<std::int64_t> wake = musicalClock.nextWakeNs();
    if (const auto tick = metroTimers.nextDueNs(); tick && (!wake || *tick < *wake))
        wake = tick;
    if (!wake)
        return cap;
    const std::int64_t wait = *wake - std::min(*wake, musicalClock.nowNs());
    return std::min(cap, std::chrono::nanoseconds(wait));
}

} // namespace vesk
