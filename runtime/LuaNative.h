// Helpers shared by the runtime's native (C) Lua functions: how they find
// their LuaRuntime. The pointer lives in the state's extra space, which no
// script can reach; an upvalue or a global could be swapped by a script
// through the debug library.
#pragma once

#include <lua.hpp>

#include <cstring>

namespace vesk
{

class LuaRuntime;

/// The runtime that owns L (or a coroutine of it). Worker thread; never
/// raises, never allocates.
inline LuaRuntime& runtimeOfState(lua_State* L) noexcept
{
    LuaRuntime* runtime = nullptr;
    std::memcpy(&runtime, lua_getextraspace(L), sizeof(runtime));
    return *runtime;
}

} // namespace vesk
