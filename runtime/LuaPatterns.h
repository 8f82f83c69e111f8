// string.find, string.match, string.gmatch and string.gsub for the runtime's
// VM: the same Lua patterns and results as the standard library, from a
// matcher that checks the runtime's interrupt while it works. The standard
// matcher runs no hooks, so a backtracking pattern such as
// ("a"):rep(40):find("a-a-a-a-a-a-a-a-a-a-a-a-b") would hold the runtime
// for hours where no stop could reach it.
#pragma once

struct lua_State;

namespace vesk
{

/// Replaces the four functions in the string table of L (strings index it,
/// so s:find(...) reaches them too). Call inside a protected call while the
/// VM is being built, after the standard libraries are open. Worker thread.
void installInterruptiblePatterns(lua_State* L);

} // namespace vesk
