// What a fresh VM holds beyond the standard libraries: the core modules
// behind require, the prelude's globals and shims, the module search path
// from "TAMU_CORE_LUA_PATH", the set-up failures, and the os.exit guard.
#include "LuaCorePrelude.h"
#include "LuaRuntime.h"
#include "LuaScriptChecks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vesk
{
namespace
{

class LuaCorePreludeTest : public ::testing::Test
{
protected:
    // Sends each script to test::expectScript on this fixture's runtime; a test may reset the
    // runtime between calls.
    void expect(const std::string& code) { test::expectScript(lua, code); }

    LuaRuntime lua;
};

TEST_F(LuaCorePreludeTest, GlobalsAndShimsAreBound)
{
    // Each lowercase and capitalised name must be the same table, and require must return that
    // table too. screen_text_extents counts characters and measures a number by its printed form,
    // so 12345 counts as 5.
    expect(R"(
        expect_eq(type(util.clamp), 'function', 'util')
        expect_eq(rawequal(musicutil, MusicUtil), true, 'MusicUtil')
        expect_eq(rawequal(sequins, S), true, 'S')
        expect_eq(rawequal(lattice, Lattice), true, 'Lattice')
        expect_eq(rawequal(require('util'), util), true, 'require gives the bound module')
        expect_eq(rawequal(require('lattice'), Lattice), true, 'require lattice')
        expect_eq(select('#', params:set('clock_reset', 1)), 0, 'params.set does nothing')
        local seconds, micros = _norns.get_time()
        expect_eq(math.type(seconds), 'integer', 'whole seconds')
        expect_eq(math.type(micros), 'integer', 'microseconds')
        expect_eq(micros >= 0 and micros < 1000000, true, 'microseconds in range')
        expect_eq(_norns.screen_text_extents('abcd'), 4, 'text extents of a string')
        expect_eq(_norns.screen_text_extents(12345), 5, 'text extents of a number')
    )");
}

TEST_F(LuaCorePreludeTest, EmbeddedLoaderRefusesEmptyAndUnknownNames)
{
    // The loader reads the name passed to it rather than its own key, so util's loader called with
    // 'sequins' returns a table; an empty or missing name raises the exact error message checked
    // here.
    expect(R"(
        local ok, message = pcall(package.preload.util, '')
        expect_eq({ok, message}, {false, 'embedded core module name is empty'}, 'empty name')
        ok, message = pcall(package.preload.util)
        expect_eq({ok, message}, {false, 'embedded core module name is empty'}, 'no name')
        ok, message = pcall(package.preload.util, 'nope')
        expect_eq({ok, message}, {false, 'embedded core module not found: nope'}, 'unknown name')
        expect_eq(type(package.preload.sequins('sequins')), 'table', 'a loader returns the module')
    )");
}

TEST_F(LuaCorePreludeTest, ResetRebuildsTheGlobals)
{
    ASSERT_TRUE(lua.run("left_over = 1; util = nil; S = nil", "=before").ok);
    // reset drops every global the script set and binds the prelude again, so util, S and Lattice
    // come back even though they were set to nil.
    lua.reset();
    expect(R"(
        expect_eq(left_over, nil, 'script global gone')
        expect_eq(type(util), 'table', 'util again')
        expect_eq(type(S), 'table', 'S again')
        expect_eq(type(Lattice), 'table', 'Lattice again')
    )");
}

TEST_F(LuaCorePreludeTest, OsExitRaisesInsteadOfEndingTheProcess)
{
    expect(R"(
        local ok, message = pcall(os.exit, 0)
        expect_eq({ok, message}, {false, 'os.exit is not available in the runtime'}, 'os.exit')
    )");
    // Like every error raised by a library function, it names the calling line.
    const RunResult direct = lua.run("os.exit(true)", "=exit");
    EXPECT_FALSE(direct.ok);
    // The chunk name "=exit" gives the message the prefix "exit" followed by the line number 1.
    EXPECT_EQ(direct.message, "exit:1: os.exit is not available in the runtime");
    lua.reset();
    // The guard on os.exit is put in place again by reset and does not carry over from before it.
    expect("expect_eq(pcall(os.exit), false, 'still guarded after a reset')");
}

// Sets an environment variable for one test and restores it.
class ScopedEnvironment final
{
public:
    ScopedEnvironment(const char* name, const std::string& value) : name(name)
    {
        // The old value is copied before setenv, because the pointer returned by getenv may not
        // stay valid after the environment changes.
        if (const char* old = std::getenv(name))
            previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        // If the variable was unset before, it is removed rather than set to an empty value.
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name;
    std::optional<std::string> previous;
};

TEST_F(LuaCorePreludeTest, CoreLuaPathGoesFirstButEmbeddedModulesWin)
{
    // The process id and the test name keep the folder apart from other test runs.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("vesk-core-path-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    // util.lua in the folder would shadow the embedded util if files on the path came first;
    // extra.lua exists only on the path.
    std::ofstream(folder / "util.lua") << "return {shadow = true}\n";
    std::ofstream(folder / "extra.lua") << "return 'from the core path'\n";
    {
        const ScopedEnvironment path("TAMU_CORE_LUA_PATH", folder.string());
        // The variable is set before reset, so the rebuilt prelude reads it.
        lua.reset();
        // #dir + 7 covers the folder plus the 7 characters of '/?.lua;', so package.path must
        // begin with that folder's entry.
        expect("local dir = " + std::string("'") + folder.string() + "'" + R"(
            expect_eq(package.path:sub(1, #dir + 7), dir .. '/?.lua;', 'path in front')
            expect_eq(require('util').shadow, nil, 'embedded util wins')
            expect_eq(util.shadow, nil, 'bound util is the embedded one')
            expect_eq(require('extra'), 'from the core path', 'other modules come from the path')
        )");
    }
    {
        const ScopedEnvironment empty("TAMU_CORE_LUA_PATH", "");
        lua.reset();
        // With an empty value, an entry made from it would start with '/?.lua;', and the check
        // makes sure it does not.
        expect(
            "expect_eq(package.path:sub(1, 7) ~= '/?.lua;', true, 'an empty path adds nothing')");
    }
    std::filesystem::remove_all(folder);
}

// A bare state with the standard libraries, for calling the installer
// directly with module tables the binary does not have.
class BareState final
{
public:
    // Each state opens the standard libraries, and copying is deleted so the state is closed only
    // once.
    BareState() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~BareState() { lua_close(L); }
    BareState(const BareState&) = delete;
    BareState& operator=(const BareState&) = delete;

    lua_State* get() const { return L; }
    // ASSERT_EQ in a void member leaves only run() on failure, so the calling test carries on.
    void run(const char* code) { ASSERT_EQ(luaL_dostring(L, code), LUA_OK) << code; }

private:
    lua_State* L;
};

EmbeddedLuaModule module(const char* name, const char* chunk, const char* source)
{
    // The length is taken without the terminating zero, and the bytes are cast to the unsigned
    // type the entry stores.
    return EmbeddedLuaModule{name, chunk, reinterpret_cast<const unsigned char*>(source),
                             std::char_traits<char>::length(source)};
}

// Each block gets a fresh state and breaks one precondition at a time: an empty module table, no
// package table, and a package.preload that is not a table; success returns an empty string and
// leaves the stack unchanged.
TEST(LuaCoreInstaller, SetUpFailuresNameTheirCause)
{
    const EmbeddedLuaModuleTable real = embeddedCoreModules();
    ASSERT_EQ(real.count, 4u);
    {
        BareState state;
        EXPECT_EQ(installCoreLibraries(state.get(), EmbeddedLuaModuleTable{}, nullptr),
                  "no embedded core lua modules available");
    }
    {
        BareState state;
        state.run("package = nil");
        EXPECT_EQ(installCoreLibraries(state.get(), real, nullptr),
                  "lua package table not available");
    }
    {
        BareState state;
        state.run("package.preload = 5");
        EXPECT_EQ(installCoreLibraries(state.get(), real, nullptr),
                  "lua package.preload table not available");
    }
    {
        BareState state;
        EXPECT_EQ(installCoreLibraries(state.get(), real, nullptr), "");
        EXPECT_EQ(lua_gettop(state.get()), 0) << "the installer leaves the stack as it found it";
    }
}

TEST(LuaCoreInstaller, AModuleThatFailsToLoadFailsThePrelude)
{
    const EmbeddedLuaModuleTable real = embeddedCoreModules();
    std::vector<EmbeddedLuaModule> broken(real.entries, real.entries + real.count);
    // Every real entry is kept except util, which gets a chunk that raises an error when it runs.
    for (EmbeddedLuaModule& entry : broken)
        if (std::string(entry.name) == "util")
            entry = module("util", "@core/util.lua", "error('broken on purpose')");

    BareState state;
    const std::string message = installCoreLibraries(
        state.get(), EmbeddedLuaModuleTable{broken.data(), broken.size()}, nullptr);
    // An rfind at position 0 that returns 0 means the message starts with this prefix.
    EXPECT_EQ(message.rfind("failed to load core lua libs: failed to load core lib util: ", 0), 0u)
        << message;
    // The '@' of the chunk name is dropped from the error position, leaving core/util.lua:1.
    EXPECT_NE(message.find("core/util.lua:1: broken on purpose"), std::string::npos) << message;

    // Without lattice (the first entry) the other three load and lattice fails.
    BareState other;
    const std::string missing =
        installCoreLibraries(other.get(), EmbeddedLuaModuleTable{real.entries + 1, 3}, nullptr);
    EXPECT_EQ(missing.rfind("failed to load core lua libs: failed to load core lib lattice: ", 0),
              0u)
        << missing;
}

TEST(LuaCoreInstaller, ModuleTableHoldsTheFourCoreModules)
{
    const EmbeddedLuaModuleTable table = embeddedCoreModules();
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < table.count; ++i)
        names.emplace_back(table.entries[i].name, table.entries[i].chunkName);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"lattice", "@core/lattice.lua"},
        {"musicutil", "@core/musicutil.lua"},
        {"sequins", "@core/sequins.lua"},
        {"util", "@core/util.lua"},
    };
    // The entries come in alphabetical order, and each chunk name is '@core/' followed by the
    // module name and '.lua'.
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace vesk
