#include "LuaRuntime.h"

#include "DefaultRuntimeHostApi.h"
#include "LuaCorePrelude.h"
#include "LuaOApi.h"

#include <lua.hpp>

#include <cstring>
#include <stdexcept>

namespace vesk
{
namespace
{

// Registry slot where the message handler leaves the traceback of the error
// it handled; the address of this object is the key (rawgetp never allocates).
const char tracebackRegistryKey = 0;

LuaRuntime* runtimeFromExtraSpace(lua_State* L)
{
    LuaRuntime* runtime = nullptr;
    std::memcpy(&runtime, lua_getextraspace(L), sizeof(runtime));
    return runtime;
}

// Lua functions below are plain frames: nothing in them owns a destructor, so
// a Lua error (longjmp) may leave them at any point.

// Count hook: ends the running chunk once the runtime asked to stop.
void interruptHook(lua_State* L, lua_Debug*)
{
    LuaRuntime* runtime = runtimeFromExtraSpace(L);
    if (runtime != nullptr && runtime->interruptRequested())
        luaL_error(L, "%s", LuaRuntime::interruptedMessage);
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
    auto* runtime = static_cast<LuaRuntime*>(lua_touserdata(L, lua_upvalueindex(1)));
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
    return 0;
}

} // namespace

LuaRuntime::LuaRuntime(std::unique_ptr<RuntimeHostApi> hostApi)
    : host(hostApi != nullptr ? std::move(hostApi) : std::make_unique<DefaultRuntimeHostApi>())
{
    buildState();
}

LuaRuntime::~LuaRuntime()
{
    closeState();
}

void LuaRuntime::buildState()
{
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        throw std::runtime_error("failed to create Lua state");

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
    // Nothing scheduled by the old VM may fire into the new one.
    musicalClock.clear();
    metroTimers.clear();
    closeState();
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
        if (consoleSink)
            consoleSink(stream, std::string(text, length));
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

void LuaRuntime::requestInterrupt() noexcept
{
    interrupt.store(true, std::memory_order_relaxed);
}

bool LuaRuntime::interruptRequested() const noexcept
{
    return interrupt.load(std::memory_order_relaxed);
}

} // namespace vesk
