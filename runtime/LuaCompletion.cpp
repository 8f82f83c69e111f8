// Code completion for the browser editor. The proposals themselves (globals,
// the loop API, module members) are produced here once the scripting API they
// describe exists; until then the runtime proposes nothing and the editor
// falls back to its own keyword list.
#include "LuaRuntime.h"

namespace vesk
{

std::vector<CompletionItem> LuaRuntime::complete(const CompletionRequest&)
{
    return {};
}

} // namespace vesk
