/*
 * Sets up the core libraries that a script's environment needs. installCoreLibraries first runs
 * installLoaders under lua_pcall, so a missing package table or an empty module table comes back
 * as a returned string instead of a raise. It then loads and runs the embedded prelude text, which
 * requires each module through those preload loaders. Each preload entry is a closure of
 * embeddedModuleLoader that carries the module table pointer and count, so the loader finds its
 * source by name at require time. disableOsExit swaps os.exit for a closure that always raises,
 * and both public functions leave the stack at the height they found it.
 */
#include "LuaCorePrelude.h"

#include <lua.hpp>

#include <cstring>

namespace vesk
{
namespace
{

// Runs with the standard libraries open and the loaders in place. Errors
// name the module that failed; level 0 keeps positions out of the text.
constexpr const char* corePrelude = R"lua(
local path = os.getenv("TAMU_CORE_LUA_PATH")
if path ~= nil and path ~= "" then
  package.path = path .. "/?.lua;" .. package.path
end

if params == nil then
  params = { set = function() end }
end

if _norns == nil then
  _norns = {
    get_time = function()
      local t = tamu.steady_time()
      local seconds = math.floor(t)
      return seconds, math.floor((t - seconds) * 1000000)
    end,
    screen_text_extents = function(text)
      return #tostring(text)
    end,
  }
end

local function load_core(name)
  local ok, module = pcall(require, name)
  if not ok then
    error("failed to load core lib " .. name .. ": " .. tostring(module), 0)
  end
  return module
end

util = load_core("util")
musicutil = load_core("musicutil")
MusicUtil = musicutil
sequins = load_core("sequins")
S = sequins
lattice = load_core("lattice")
Lattice = lattice
)lua";

// Upvalues of the loader: 1 the runtime, 2 the module entries, 3 their count.
int embeddedModuleLoader(lua_State* L)
{
    // The entries pointer and count come from the closure's upvalues, set in installLoaders;
    // require supplies the requested name as argument 1.
    const auto* entries =
        static_cast<const EmbeddedLuaModule*>(lua_touserdata(L, lua_upvalueindex(2)));
    const auto count = static_cast<std::size_t>(lua_tointeger(L, lua_upvalueindex(3)));

    std::size_t length = 0;
    // A non-string name is treated like an empty one, and lua_tolstring is only reached for real
    // strings, so it never converts a number in place.
    const char* name = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : nullptr;
    if (name == nullptr || length == 0)
        return luaL_error(L, "%s", CorePreludeMessages::emptyName);

    const EmbeddedLuaModule* module = nullptr;
    // A linear strcmp search in which the first entry with a matching name wins, so a later entry
    // with the same name is never loaded.
    for (std::size_t i = 0; i < count && module == nullptr; ++i)
        if (std::strcmp(entries[i].name, name) == 0)
            module = &entries[i];
    if (module == nullptr)
        return luaL_error(L, CorePreludeMessages::notFound, name);

    // Mode "t" refuses precompiled binary chunks. On a syntax error the message is already on the
    // stack, and lua_error passes it on to require's caller.
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(module->source), module->size,
                         module->chunkName, "t") != LUA_OK)
        return lua_error(L);
    // The module body runs unprotected, so its errors reach require's caller. Its one result,
    // nil-padded when the chunk returns nothing, goes back to require.
    lua_call(L, 0, 1);
    return 1;
}

// Argument 1 the runtime, 2 the entries, 3 their count. Raises the exact
// set-up texts, without position.
int installLoaders(lua_State* L)
{
    // The caller passes 0 when the entries pointer is null, so a null table and an empty table
    // both raise noModules here.
    const auto count = lua_tointeger(L, 3);
    if (count <= 0)
    {
        lua_pushstring(L, CorePreludeMessages::noModules);
        return lua_error(L);
    }
    // Values pushed by these checks are never popped: returning 0 from a protected call discards
    // the whole frame.
    if (lua_getglobal(L, "package") != LUA_TTABLE)
    {
        lua_pushstring(L, CorePreludeMessages::noPackage);
        return lua_error(L);
    }
    if (lua_getfield(L, -1, "preload") != LUA_TTABLE)
    {
        lua_pushstring(L, CorePreludeMessages::noPreload);
        return lua_error(L);
    }
    const auto* entries = static_cast<const EmbeddedLuaModule*>(lua_touserdata(L, 2));
    for (lua_Integer i = 0; i < count; ++i)
    {
        // Every module gets its own closure over the same three upvalues; the module is picked by
        // the name require passes, not by anything captured here.
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_pushcclosure(L, embeddedModuleLoader, 3);
        // preload sits at -2 once the closure is pushed, and the key is the entry's require name.
        lua_setfield(L, -2, entries[i].name);
    }
    return 0;
}

int osExitDisabled(lua_State* L)
{
    // The "%s" format keeps the message text from being read as a format string.
    return luaL_error(L, "%s", CorePreludeMessages::osExit);
}

// The text of the error object on top of the stack (and pops it).
std::string popErrorText(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    // lua_tostring converts a number in place and returns null for other types such as tables or
    // nil, which get the fixed placeholder text.
    std::string message = text != nullptr ? text : "(error object is not a string)";
    lua_pop(L, 1);
    return message;
}

} // namespace

std::string installCoreLibraries(lua_State* L, EmbeddedLuaModuleTable modules, LuaRuntime* runtime)
{
    // The saved height is restored on every exit path, so the caller's stack is unchanged whether
    // set-up succeeds or fails.
    const int base = lua_gettop(L);
    lua_pushcfunction(L, installLoaders);
    lua_pushlightuserdata(L, runtime);
    lua_pushlightuserdata(L, const_cast<EmbeddedLuaModule*>(modules.entries));
    lua_pushinteger(L, static_cast<lua_Integer>(modules.entries != nullptr ? modules.count : 0));
    // There is no message handler, so the returned text carries no traceback.
    if (lua_pcall(L, 3, 0, 0) != LUA_OK)
    {
        std::string message = popErrorText(L);
        lua_settop(L, base);
        return message;
    }

    // This must follow the loaders: the prelude's load_core calls require, which finds the modules
    // only through package.preload. The leading "=" makes Lua show the chunk name verbatim.
    if (luaL_loadbufferx(L, corePrelude, std::strlen(corePrelude), "=[core prelude]", "t") !=
            LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK)
    {
        // The result reads like "failed to load core lua libs: failed to load core lib util: …"
        // when a module raises inside the prelude.
        std::string message = CorePreludeMessages::preludeFailed + popErrorText(L);
        lua_settop(L, base);
        return message;
    }
    lua_settop(L, base);
    return {};
}

void disableOsExit(lua_State* L, LuaRuntime* runtime)
{
    // When os is not a table nothing is replaced; the pop still removes whatever lua_getglobal
    // pushed.
    if (lua_getglobal(L, "os") == LUA_TTABLE)
    {
        lua_pushlightuserdata(L, runtime);
        lua_pushcclosure(L, osExitDisabled, 1);
        lua_setfield(L, -2, "exit");
    }
    lua_pop(L, 1);
}

} // namespace vesk
