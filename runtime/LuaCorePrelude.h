// The environment a script finds beyond the standard libraries: the four
// embedded core music modules (util, musicutil, sequins, lattice) behind
// `require`, the core library prelude that binds them to globals, and the
// guard that keeps scripts from ending the host process.
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

namespace vesk
{

class LuaRuntime;

/// One embedded Lua module: its require name, chunk name ("@core/x.lua")
/// and source text (not zero-terminated).
struct EmbeddedLuaModule
{
    const char* name;
    const char* chunkName;
    const unsigned char* source;
    std::size_t size;
};

/// A read-only view of a module table in static storage.
struct EmbeddedLuaModuleTable
{
    const EmbeddedLuaModule* entries = nullptr;
    std::size_t count = 0;
};

/// The core modules built into this binary: "lattice", "musicutil",
/// "sequins", "util". Any thread.
EmbeddedLuaModuleTable embeddedCoreModules();

struct CorePreludeMessages
{
    static constexpr const char* noModules = "no embedded core lua modules available";
    static constexpr const char* noPackage = "lua package table not available";
    static constexpr const char* noPreload = "lua package.preload table not available";
    static constexpr const char* preludeFailed = "failed to load core lua libs: ";
    static constexpr const char* emptyName = "embedded core module name is empty";
    static constexpr const char* notFound = "embedded core module not found: %s";
    static constexpr const char* osExit = "os.exit is not available in the runtime";
};

/// Puts a loader for every module of `modules` into package.preload, then
/// runs the core library prelude ("TAMU_CORE_LUA_PATH" in front of
/// package.path, the `params` and `_norns` shims, the globals util,
/// musicutil/MusicUtil, sequins/S, lattice/Lattice). Returns "" on success,
/// otherwise the text the VM set-up fails with. Runs Lua code; never raises
/// (everything runs under lua_pcall). Worker thread, while building the VM.
std::string installCoreLibraries(lua_State* L, EmbeddedLuaModuleTable modules, LuaRuntime* runtime);

/// Replaces os.exit (which would end the musician's host application) with
/// a function that raises "os.exit is not available in the runtime". Call
/// inside a protected call after the standard libraries are open: it may
/// raise a Lua memory error. Worker thread.
void disableOsExit(lua_State* L, LuaRuntime* runtime);

} // namespace vesk
