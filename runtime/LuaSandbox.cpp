#include "LuaSandbox.h"

#include "LuaNative.h"
#include "LuaRuntime.h"

#include <lua.hpp>

#include <cstring>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace vesk
{
namespace
{

// C functions below are plain frames: all luaL_check* calls come first and
// nothing with a destructor is alive when one of them raises (longjmp).

// Stack slot where the reader of a function chunk keeps the piece it returned
// (alive while the parser reads it): after the four arguments of load.
constexpr int readerSlot = 5;

const char* chunkReader(lua_State* L, void*, std::size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, readerSlot);
    return lua_tolstring(L, readerSlot, size);
}

// After a load: the chunk (with env as its first upvalue when envIndex is not
// 0), or fail plus the message.
int finishLoad(lua_State* L, int status, int envIndex)
{
    if (status != LUA_OK)
    {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (envIndex != 0)
    {
        lua_pushvalue(L, envIndex);
        if (lua_setupvalue(L, -2, 1) == nullptr)
            lua_pop(L, 1);
    }
    return 1;
}

// A mode without "t" asks for binary chunks only, which never load here.
int refuseMode(lua_State* L, const char* mode)
{
    luaL_pushfail(L);
    lua_pushfstring(L, "attempt to load a text chunk (mode is '%s')", mode);
    return 2;
}

// load(chunk [, chunkname [, mode [, env]]]): text chunks only.
int textLoad(lua_State* L)
{
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    const char* mode = luaL_optstring(L, 3, "bt");
    const int envIndex = !lua_isnone(L, 4) ? 4 : 0;
    if (text == nullptr)
        luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* chunkName = luaL_optstring(L, 2, text != nullptr ? text : "=(load)");
    if (std::strchr(mode, 't') == nullptr)
        return refuseMode(L, mode);
    int status = LUA_OK;
    if (text != nullptr)
        status = luaL_loadbufferx(L, text, length, chunkName, "t");
    else
    {
        lua_settop(L, readerSlot);
        status = lua_load(L, chunkReader, nullptr, chunkName, "t");
    }
    return finishLoad(L, status, envIndex);
}

// loadfile(filename [, mode [, env]]): text chunks only, never standard input.
int textLoadFile(lua_State* L)
{
    const char* fileName = luaL_optstring(L, 1, nullptr);
    const char* mode = luaL_optstring(L, 2, "bt");
    const int envIndex = !lua_isnone(L, 3) ? 3 : 0;
    if (fileName == nullptr)
        return luaL_error(L, "%s", SandboxMessages::standardInput);
    if (std::strchr(mode, 't') == nullptr)
        return refuseMode(L, mode);
    return finishLoad(L, luaL_loadfilex(L, fileName, "t"), envIndex);
}

// dofile(filename): text chunks only, never standard input.
int textDoFile(lua_State* L)
{
    const char* fileName = luaL_optstring(L, 1, nullptr);
    if (fileName == nullptr)
        return luaL_error(L, "%s", SandboxMessages::standardInput);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, fileName, "t") != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// The Lua file searcher of require, reading text chunks only.
int textFileSearcher(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    if (lua_getglobal(L, "package") != LUA_TTABLE)
        return luaL_error(L, "'package' must be a table");
    if (lua_getfield(L, -1, "path") != LUA_TSTRING)
        return luaL_error(L, "'package.path' must be a string");
    if (lua_getfield(L, -2, "searchpath") != LUA_TFUNCTION)
        return luaL_error(L, "'package.searchpath' must be a function");
    lua_pushvalue(L, 1);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 2);
    if (lua_isnil(L, -2))
        return 1; // the message saying where it looked
    lua_pop(L, 1);
    const char* fileName = lua_tostring(L, -1);
    if (fileName == nullptr)
        return luaL_error(L, "'package.searchpath' must return a file name");
    if (luaL_loadfilex(L, fileName, "t") == LUA_OK)
    {
        lua_pushstring(L, fileName);
        return 2;
    }
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, fileName,
                      lua_tostring(L, -1));
}

int refuseSetHook(lua_State* L)
{
    return luaL_error(L, "%s", SandboxMessages::setHook);
}

// Scripts never have a hook of their own.
int noScriptHook(lua_State* L)
{
    luaL_pushfail(L);
    return 1;
}

int refuseGetRegistry(lua_State* L)
{
    return luaL_error(L, "%s", SandboxMessages::getRegistry);
}

// debug.setupvalue(f, n, value) for Lua functions.
int guardedSetUpvalue(lua_State* L)
{
    luaL_checkany(L, 3);
    const lua_Integer index = luaL_checkinteger(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (lua_iscfunction(L, 1))
        return luaL_error(L, "%s", SandboxMessages::nativeUpvalue);
    lua_settop(L, 3);
    const char* name = lua_setupvalue(L, 1, static_cast<int>(index));
    if (name == nullptr)
        return 0;
    lua_pushstring(L, name);
    return 1;
}

// debug.setmetatable(value, table) for everything but userdata.
int guardedSetMetatable(lua_State* L)
{
    const int kind = lua_type(L, 2);
    luaL_argexpected(L, kind == LUA_TNIL || kind == LUA_TTABLE, 2, "nil or table");
    if (lua_type(L, 1) == LUA_TUSERDATA || lua_type(L, 1) == LUA_TLIGHTUSERDATA)
        return luaL_error(L, "%s", SandboxMessages::userdataMetatable);
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// debug.setlocal([thread,] level, local, value) for frames of Lua functions.
int guardedSetLocal(lua_State* L)
{
    const int arg = lua_isthread(L, 1) ? 1 : 0;
    lua_State* target = arg != 0 ? lua_tothread(L, 1) : L;
    const lua_Integer level = luaL_checkinteger(L, arg + 1);
    const lua_Integer slot = luaL_checkinteger(L, arg + 2);
    luaL_checkany(L, arg + 3);
    lua_Debug frame;
    if (!lua_getstack(target, static_cast<int>(level), &frame))
        return luaL_argerror(L, arg + 1, "level out of range");
    lua_getinfo(target, "S", &frame);
    if (std::strcmp(frame.what, "C") == 0)
        return luaL_error(L, "%s", SandboxMessages::nativeLocal);
    lua_settop(L, arg + 3);
    if (target != L && !lua_checkstack(target, 1))
        return luaL_error(L, "stack overflow");
    lua_xmove(L, target, 1);
    const char* name = lua_setlocal(target, &frame, static_cast<int>(slot));
    if (name == nullptr)
        lua_pop(target, 1);
    lua_pushstring(L, name);
    return 1;
}

#ifndef _WIN32
// Pause between two looks at a running command: short against the 100 ms a
// stop may take, long enough to cost nothing.
constexpr long executePollNs = 2'000'000;

// os.execute([command]): the command runs under /bin/sh with /dev/null as
// its input, in a process group of its own; a stop kills the group.
int interruptibleExecute(lua_State* L)
{
    const char* command = luaL_optstring(L, 1, nullptr);
    if (command == nullptr)
    {
        lua_pushboolean(L, 1); // a shell is available
        return 1;
    }
    LuaRuntime& runtime = runtimeOfState(L);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, const_cast<char*>(command), nullptr};
    pid_t child = 0;
    const int spawnError = posix_spawn(&child, shell, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
    {
        errno = spawnError;
        return luaL_fileresult(L, 0, nullptr);
    }

    int status = 0;
    for (;;)
    {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return luaL_fileresult(L, 0, nullptr);
        if (const char* message = runtime.interruptMessage())
        {
            kill(-child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR)
            {
            }
            return luaL_error(L, "%s", message);
        }
        const timespec pause{0, executePollNs};
        nanosleep(&pause, nullptr);
    }
    // luaL_execresult reads a non-zero errno as a failure of its own.
    errno = 0;
    return luaL_execresult(L, status);
}
#endif

// A file handle that the io library sees as closed: the host's standard
// input stands in as this.
void pushClosedFile(lua_State* L)
{
    auto* stream = static_cast<luaL_Stream*>(lua_newuserdatauv(L, sizeof(luaL_Stream), 0));
    stream->f = nullptr;
    stream->closef = nullptr; // closed
    luaL_setmetatable(L, LUA_FILEHANDLE);
}

void replaceField(lua_State* L, const char* library, const char* name, lua_CFunction function)
{
    if (lua_getglobal(L, library) == LUA_TTABLE)
    {
        if (function != nullptr)
            lua_pushcfunction(L, function);
        else
            lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

} // namespace

void installSandbox(lua_State* L)
{
    lua_pushcfunction(L, textLoad);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, textLoadFile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, textDoFile);
    lua_setglobal(L, "dofile");

    // require: the preload searcher (the embedded core modules), then Lua
    // files as text. No C searchers, no loadlib.
    replaceField(L, "package", "loadlib", nullptr);
    if (lua_getglobal(L, "package") == LUA_TTABLE)
    {
        lua_createtable(L, 2, 0);
        if (lua_getfield(L, -2, "searchers") == LUA_TTABLE)
            lua_rawgeti(L, -1, 1);
        else
            lua_pushnil(L);
        lua_rawseti(L, -3, 1);
        lua_pop(L, 1);
        lua_pushcfunction(L, textFileSearcher);
        lua_rawseti(L, -2, 2);
        lua_setfield(L, -2, "searchers");
    }
    lua_pop(L, 1);

    replaceField(L, "debug", "sethook", refuseSetHook);
    replaceField(L, "debug", "gethook", noScriptHook);
    replaceField(L, "debug", "getregistry", refuseGetRegistry);
    replaceField(L, "debug", "setupvalue", guardedSetUpvalue);
    replaceField(L, "debug", "setmetatable", guardedSetMetatable);
    replaceField(L, "debug", "setlocal", guardedSetLocal);

    // The io library's default input lives in the registry under this name.
    constexpr const char* defaultInputKey = "_IO_input";
    if (lua_getglobal(L, "io") == LUA_TTABLE)
    {
        pushClosedFile(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, defaultInputKey);
        lua_setfield(L, -2, "stdin");
    }
    lua_pop(L, 1);

#ifndef _WIN32
    replaceField(L, "os", "execute", interruptibleExecute);
#endif
}

} // namespace vesk
