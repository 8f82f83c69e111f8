// The global table `o`: the loop-control functions scripts call. Each one
// checks its arguments, calls the runtime's RuntimeHostApi and returns its
// result (or true), or nil plus the error text.
#pragma once

#include "RuntimeHostApi.h"

#include <string>
#include <vector>

struct lua_State;

namespace vesk
{

class LuaRuntime;

/// Where the `o` functions keep a host call's result before they push it.
/// Lua raises errors with longjmp, which skips C++ destructors, so those C
/// functions keep nothing with a destructor in their own frames. The record
/// lives in the LuaRuntime (plain C++ memory): no script can reach it, free
/// it or hand it to another function.
struct HostScratch
{
    std::string error;
    std::vector<int> ids;
    RuntimeLoopState loop;
    RuntimeEngineState engine;
    int loopId = 0;
    double tempo = 0.0;
};

/// Creates the global `o` in L; every function carries runtime as its
/// first upvalue. Call inside a protected call while the VM is being
/// built: it may raise a Lua memory error. Worker thread.
void registerOApi(lua_State* L, LuaRuntime* runtime);

} // namespace vesk
