// The scripting reference against the VM: every function a script can
// reach in o, clock, metro, util, musicutil, sequins, lattice and a
// lattice's sprockets has an entry, every entry names a function that
// exists, and the committed reference page is the one the table makes.
#include "LuaReference.h"
#include "LuaRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace vesk
{
namespace
{

/// The functions the VM offers scripts, as "table.member" names.
std::set<std::string> functionsInTheVm()
{
    LuaRuntime lua;
    std::string printed;
    lua.setConsoleSink([&](const std::string&, const std::string& text) { printed += text; });
    const RunResult result = lua.run(R"lua(
        local names = {}
        local function walk(prefix, t)
            for key, value in pairs(t) do
                if type(key) == 'string' and key:sub(1, 1) ~= '_' and type(value) == 'function' then
                    names[#names + 1] = prefix .. key
                end
            end
        end
        walk('o.', o)
        walk('clock.', clock)
        walk('clock.internal.', clock.internal)
        walk('metro.', metro)
        walk('metro.event.', metro.event)
        walk('util.', util)
        walk('musicutil.', musicutil)
        walk('sequins.', getmetatable(sequins).__index) -- the constructor's methods
        walk('lattice.', lattice)
        local sprocket = lattice:new{auto = false}:new_sprocket{}
        walk('sprocket.', getmetatable(sprocket))
        print(table.concat(names, ' '))
    )lua",
                                     "reference walk");
    EXPECT_TRUE(result.ok) << result.message;
    std::set<std::string> names;
    std::istringstream words(printed);
    for (std::string name; words >> name;)
        names.insert(name);
    return names;
}

TEST(LuaReference, EveryFunctionScriptsCanCallIsDocumentedAndNothingElse)
{
    const std::set<std::string> vm = functionsInTheVm();
    ASSERT_GT(vm.size(), 50u) << "the walk found the tables";
    std::set<std::string> documented;
    for (const LuaReferenceEntry& entry : luaReference())
    {
        EXPECT_TRUE(documented.insert(std::string(entry.name)).second) << "twice: " << entry.name;
        EXPECT_FALSE(entry.signature.empty()) << entry.name;
        EXPECT_FALSE(entry.doc.empty()) << entry.name;
        EXPECT_NE(findLuaReferenceSection(entry.name.substr(0, entry.name.find('.'))), nullptr) << entry.name;
    }
    for (const std::string& name : vm)
        EXPECT_EQ(documented.count(name), 1u) << name << " has no reference entry";
    for (const std::string& name : documented)
        EXPECT_EQ(vm.count(name), 1u) << "the reference names " << name << ", which scripts cannot call";
}

TEST(LuaReference, TheCommittedReferencePageIsTheGeneratedOne)
{
    std::ifstream file(VESK_REFERENCE_PAGE);
    ASSERT_TRUE(file.good()) << VESK_REFERENCE_PAGE;
    std::ostringstream committed;
    committed << file.rdbuf();
    EXPECT_TRUE(committed.str() == luaReferenceMarkdown())
        << VESK_REFERENCE_PAGE << " differs from the runtime's table: run `make docs` and commit it";
}

} // namespace
} // namespace vesk
