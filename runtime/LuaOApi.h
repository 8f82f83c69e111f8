// The global table `o`: the loop-control functions scripts call. Each one
// checks its arguments, calls the runtime's RuntimeHostApi and returns its
// result (or true), or nil plus the error text.
#pragma once

struct lua_State;

namespace vesk
{

class LuaRuntime;

/// Creates the global `o` in L; every function carries runtime as its
/// first upvalue. Call inside a protected call while the VM is being
/// built: it may raise a Lua memory error. Worker thread.
void registerOApi(lua_State* L, LuaRuntime* runtime);

} // namespace vesk
