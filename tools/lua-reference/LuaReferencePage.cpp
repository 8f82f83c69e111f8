// Prints the live-coding reference page (Markdown) the runtime's table
// makes; `make docs` writes it to docs/live-coding-reference.md.
#include "LuaReference.h"

#include <iostream>

int main()
{
    std::cout << vesk::luaReferenceMarkdown();
    return 0;
}
