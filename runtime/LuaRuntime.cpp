#include "LuaRuntime.h"

#include "DefaultRuntimeHostApi.h"
#include "LuaCorePrelude.h"
#include "LuaNative.h"
#include "LuaOApi.h"
#include "LuaPatterns.h"
#include "LuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vesk
{
namespace
{

// Registry slot where the message handler leaves the traceback of the error
// it handled; the address of this object is the key (rawgetp never allocates).
const char tracebackRegistryKey = 0;

// The VM's allocator: the standard realloc/free pair, counted against the
// runtime's memory budget. Refusing an allocation makes Lua collect garbage
// and, when that does not help, raise "not enough memory" in the script.
void* limitedAlloc(void* ud, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto* budget = static_cast<LuaRuntime::MemoryBudget*>(ud);
    // oldSize is the block's size only when block is not null (otherwise it
    // tells the kind of object being made).
    const std::size_t held = block != nullptr ? oldSize : 0;
    if (newSize == 0)
    {
        std::free(block);
        budget->used -= held;
        return nullptr;
    }
    if (newSize > held && newSize - held > budget->limit - std::min(budget->limit, budget->used))
        return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown == nullptr)
        return nullptr;
    budget->used = budget->used - held + newSize;
    return grown;
}

// Lua functions below are plain frames: nothing in them owns a destructor, so
// a Lua error (longjmp) may leave them at any point.

// Count hook, installed from C on every state (coroutines inherit it; scripts
// cannot remove it, see LuaSandbox). While an interrupt is pending it fires
// at every instruction of every frame, so the error is raised again right
// after a pcall caught it, until the chunk has unwound to the runtime.
void interruptHook(lua_State* L, lua_Debug*)
{
    const char* message = runtimeOfState(L).interruptMessage();
    if (message != nullptr)
    {
        lua_sethook(L, interruptHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "%s", message);
    }
    else if (lua_gethookcount(L) != LuaRuntime::interruptCheckInstructions)
        lua_sethook(L, interruptHook, LUA_MASKCOUNT, LuaRuntime::interruptCheckInstructions);
}

// A panic (an error outside any protected call) would abort the host. Every
// entry into Lua is protected; this only names the fault on the way out.
int panicHandler(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    std::fprintf(stderr, "[tamu] unprotected Lua error: %s\n", text != nullptr ? text : "?");
    return 0;
}

// Message handler of every run: turns the error object into text, records the
// traceback while the failing frames still exist, and returns the text.
int runMessageHandler(lua_State* L)
{
    // Strings and numbers are text already (numbers convert in place).
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
    {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            lua_replace(L, 1);
        else
        {
            lua_settop(L, 1);
            lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
            lua_replace(L, 1);
        }
    }
    lua_settop(L, 1);
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &tracebackRegistryKey);
    return 1;
}

// print(...): every argument through tostring, joined by one tab, no newline.
int luaPrint(lua_State* L)
{
    LuaRuntime* runtime = &runtimeOfState(L);
    const int count = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i)
    {
        if (i > 1)
            luaL_addchar(&buffer, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // Every Lua call that can raise is done: only now enter C++ code.
    runtime->emitConsole("stdout", text, length);
    return 0;
}

// Builds the globals of a fresh state; runs under lua_pcall so a memory error
// while opening the libraries is reported instead of aborting.
int openRuntimeState(lua_State* L)
{
    auto* runtime = static_cast<LuaRuntime*>(lua_touserdata(L, 1));
    luaL_openlibs(L);

    // Native code finds its runtime through this global as well as through
    // the first upvalue of every native function.
    lua_pushlightuserdata(L, runtime);
    lua_setglobal(L, "__tamu_host");

    lua_pushlightuserdata(L, runtime);
    lua_pushcclosure(L, luaPrint, 1);
    lua_setglobal(L, "print");

    registerOApi(L, runtime);
    disableOsExit(L, runtime);
    installSandbox(L);
    installInterruptiblePatterns(L);
    return 0;
}

/// Lists o, clock and metro among the loaded modules, where Lua looks for a
/// function's name when it reports a bad argument: "bad argument #1 to
/// 'o.play'" instead of "... to 'play'" (or "to '?'" under pcall).
void nameTheApiTables(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    for (const char* name : {"o", "clock", "metro"})
    {
        lua_getglobal(L, name);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

} // namespace

LuaRuntime::LuaRuntime(std::unique_ptr<RuntimeHostApi> hostApi, std::size_t memoryLimitBytes)
    : host(hostApi != nullptr ? std::move(hostApi) : std::make_unique<DefaultRuntimeHostApi>())
{
    memory.limit = memoryLimitBytes;
    buildState();
}

LuaRuntime::~LuaRuntime()
{
    closeState();
}

void LuaRuntime::buildState()
{
    lua_State* L = lua_newstate(limitedAlloc, &memory);
    if (L == nullptr)
        throw std::runtime_error("failed to create Lua state");
    lua_atpanic(L, panicHandler);

    LuaRuntime* self = this;
    std::memcpy(lua_getextraspace(L), &self, sizeof(self));
    lua_sethook(L, interruptHook, LUA_MASKCOUNT, interruptCheckInstructions);

    lua_pushcfunction(L, openRuntimeState);
    lua_pushlightuserdata(L, this);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
    {
        const char* text = lua_tostring(L, -1);
        std::string message = "failed to set up Lua state: ";
        message += text != nullptr ? text : "unknown error";
        lua_close(L);
        throw std::runtime_error(message);
    }
    if (const std::string error = openClockApi(L); !error.empty())
    {
        lua_close(L);
        throw std::runtime_error(error);
    }

    if (const std::string error = installCoreLibraries(L, embeddedCoreModules(), this);
        !error.empty())
    {
        lua_close(L);
        throw std::runtime_error(error);
    }
    nameTheApiTables(L);
    state = L;
}

void LuaRuntime::closeState() noexcept
{
    if (state != nullptr)
    {
        lua_close(state);
        state = nullptr;
    }
}

RunResult LuaRuntime::run(const std::string& code, const std::string& chunkName)
{
    RunResult result;
    lua_State* L = state;
    if (L == nullptr)
    {
        result.message = "lua state is not available (the last reset failed)";
        return result;
    }

    const int base = lua_gettop(L);
    // Text only: precompiled chunks can crash the VM.
    if (luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), "t") != LUA_OK)
    {
        const char* text = lua_tostring(L, -1);
        result.message = text != nullptr ? text : "unknown load error";
        lua_settop(L, base);
        return result;
    }

    lua_pushcfunction(L, runMessageHandler);
    lua_insert(L, base + 1);
    const int status = lua_pcall(L, 0, LUA_MULTRET, base + 1);
    if (status == LUA_OK)
    {
        result.ok = true;
        lua_settop(L, base);
        return result;
    }

    const char* text = lua_tostring(L, -1);
    result.message = text != nullptr ? text : "unknown run-time error";
    lua_rawgetp(L, LUA_REGISTRYINDEX, &tracebackRegistryKey);
    if (const char* traceback = lua_tostring(L, -1))
        result.traceback = traceback;
    else
        result.traceback = result.message; // the handler itself failed (no memory)
    lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &tracebackRegistryKey);
    lua_settop(L, base);
    return result;
}

void LuaRuntime::reset()
{
    // Closing runs the old VM's finalizers, which may still schedule: clear
    // the schedulers after it, so nothing of the old VM fires into the new one.
    closeState();
    musicalClock.clear();
    metroTimers.clear();
    buildState();
}

void LuaRuntime::setConsoleSink(ConsoleSink sink)
{
    consoleSink = std::move(sink);
}

void LuaRuntime::setErrorSink(ErrorSink sink)
{
    errorSink = std::move(sink);
}

void LuaRuntime::emitConsole(const char* stream, const char* text, std::size_t length) noexcept
{
    try
    {
        if (!consoleSink)
            return;
        flushDroppedConsoleLines();
        if (!throttle.admitLine(musicalClock.nowNs()))
            return;
        if (length <= ConsoleThrottle::maxLineBytes)
        {
            consoleSink(stream, std::string(text, length));
            return;
        }
        // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict)
        // on a chain of string + string.
        std::string cut(text, ConsoleThrottle::maxLineBytes);
        cut.append(" ... (");
        cut.append(std::to_string(length - ConsoleThrottle::maxLineBytes));
        cut.append(" bytes cut)");
        consoleSink(stream, cut);
    }
    catch (...)
    {
        // Console output is best effort: a failing sink must not fail the script.
    }
}

void LuaRuntime::emitError(const std::string& message) noexcept
{
    try
    {
        if (errorSink)
            errorSink(message);
    }
    catch (...)
    {
        // As above: reporting an error never raises another.
    }
}

void LuaRuntime::flushDroppedConsoleLines() noexcept
{
    try
    {
        const std::uint64_t dropped = throttle.takeDroppedReport(musicalClock.nowNs());
        if (dropped != 0 && consoleSink)
        {
            std::string report("(");
            report.append(std::to_string(dropped));
            report.append(" lines dropped)");
            consoleSink("info", report);
        }
    }
    catch (...)
    {
        // As above.
    }
}

namespace
{
constexpr int noInterrupt = 0;
constexpr int stopInterrupt = 1;
constexpr int shutdownInterrupt = 2;
} // namespace

void LuaRuntime::requestInterrupt() noexcept
{
    interrupt.store(shutdownInterrupt);
}

void LuaRuntime::requestStop() noexcept
{
    int expected = noInterrupt;
    interrupt.compare_exchange_strong(expected, stopInterrupt);
}

void LuaRuntime::finishStop() noexcept
{
    musicalClock.clear();
    metroTimers.clear();
    int expected = stopInterrupt;
    interrupt.compare_exchange_strong(expected, noInterrupt);
}

bool LuaRuntime::interruptRequested() const noexcept
{
    return interrupt.load() != noInterrupt;
}

const char* LuaRuntime::interruptMessage() const noexcept
{
    switch (interrupt.load())
    {
    case stopInterrupt:
        return stoppedMessage;
    case shutdownInterrupt:
        return interruptedMessage;
    default:
        return nullptr;
    }
}

} // namespace vesk
