// The guards that keep a script inside the VM: whatever a script does with
// the standard libraries, it can neither crash the host process nor keep the
// runtime from stopping it.
//  - load, loadfile, dofile and require read text chunks only: precompiled
//    chunks are not verified by Lua, and mutated bytecode corrupts memory;
//    package.loadlib and the C module searchers are gone (native code).
//  - debug.sethook is refused and debug.gethook reports no script hook, so
//    the runtime's interrupt hook stays; debug.getregistry is refused (the
//    registry holds the libraries' internals); debug.setupvalue refuses C
//    functions (they trust their upvalues), debug.setmetatable refuses
//    userdata (C functions tell userdata apart by metatable) and
//    debug.setlocal refuses C frames (they hold pointers into their values).
//  - the standard input of the host is never read: io.stdin and the default
//    input are closed files, loadfile/dofile need a file name.
//  - os.execute (POSIX) runs the command with /dev/null as its input in a
//    process group of its own, and kills that group when the script is
//    stopped, so a long command cannot hold the runtime.
#pragma once

struct lua_State;

namespace vesk
{

struct SandboxMessages
{
    static constexpr const char* setHook =
        "debug.sethook is not available in the runtime (its own hook stops runaway scripts)";
    static constexpr const char* getRegistry = "debug.getregistry is not available in the runtime";
    static constexpr const char* nativeUpvalue =
        "debug.setupvalue cannot change the upvalues of a native (C) function";
    static constexpr const char* userdataMetatable =
        "debug.setmetatable cannot change the metatable of a userdata";
    static constexpr const char* nativeLocal =
        "debug.setlocal cannot change the locals of a native (C) function";
    static constexpr const char* standardInput =
        "the host's standard input is not available in the runtime";
};

/// Installs every guard above into L, whose standard libraries are open.
/// Call inside a protected call while the VM is being built (it may raise a
/// Lua memory error). Worker thread.
void installSandbox(lua_State* L);

} // namespace vesk
