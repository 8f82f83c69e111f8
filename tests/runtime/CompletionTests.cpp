// Code completion: the word at the cursor, the local alias scan (checked
// against std::regex on seeded random documents), and LuaRuntime::complete()
// on a live VM: globals, members, aliases and their precedence, kinds, byte
// order, maxItems, and that no user code ever runs.

// g++ 12 with the sanitizers reports maybe-uninitialized inside the
// std::function members of libstdc++'s regex automaton (a false positive in
// library code). It must be off before <functional> is first seen, so this
// comes before every include; only this test uses std::regex.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "LuaCompletion.h"
#include "LuaReference.h"
#include "LuaRuntime.h"
#include "RuntimeTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace vesk
{
namespace
{

TEST(CompletionWord, IsTheWordRunEndingAtTheCursor)
{
    struct Case
    {
        const char* code;
        int line;
        int column;
        const char* word;
    };
    const Case cases[] = {
        {"o.cr", 1, 5, "o.cr"},
        {"x = me", 1, 7, "me"},
        {"metro.start", 1, 4, "met"},          // cursor inside the word
        {"foo(bar_2", 1, 10, "bar_2"},         // stops at a bracket
        {"lat:ne", 1, 7, "lat:ne"},            // ":" belongs to the word
        {"a\nclock.sy\nb", 2, 9, "clock.sy"},  // second line
        {"a\nclock.sy\nb", 2, 99, "clock.sy"}, // column past the line's end
        {"a\nclock.sy\nxyz", 9, 3, "xy"},      // line past the end: the last line
        {"a\nclock.sy\n", 9, 3, ""},           // ... which is empty here
        {"abc", 1, 1, ""},                     // before the first byte
        {"caf\xc3\xa9s", 1, 7, "s"},           // non-ASCII bytes end the word
        // The column counts UTF-16 units: one for e-acute (2 bytes), two for
        // a note emoji (4 bytes). Counted as bytes, these ended early.
        {"s = \"\xc3\xa9\xc3\xa9\xc3\xa9\"; me", 1, 14, "me"},
        {"\xf0\x9f\x8e\xb5 me", 1, 6, "me"},
        {"\xf0\x9f\x8e\xb5 metro", 1, 7, "met"},    // inside the word after the emoji
        {"\xc3\xa9\nx = o.c", 2, 8, "o.c"},          // only the cursor's own line counts
        {"\xff\xfe" "ab", 1, 5, "ab"},             // stray bytes count one unit each
        {"abc", 0, 3, ""},                     // no cursor
        {"abc", 1, 0, ""},                     //
        {"abc", -3, -3, ""},                   //
        {"", 1, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(completionWordAt(c.code, c.line, c.column), c.word)
            << "'" << c.code << "' " << c.line << ":" << c.column;
}

TEST(CompletionAlias, ResolvesByTheTwoFormsAndTheirPrecedence)
{
    struct Case
    {
        const char* text;
        const char* name;
        const char* global; // nullptr: unbound
    };
    const Case cases[] = {
        {"local m = metro", "m", "metro"},
        {"  \t local   m=metro  ", "m", "metro"},
        {"x = 1\nlocal m = metro\n", "m", "metro"},
        {"local lat = Lattice:new{auto = true}", "lat", "Lattice"},
        // Plain form: the first line wins.
        {"local m = metro\nlocal m = clock", "m", "metro"},
        // Member form beats plain, whatever the order.
        {"local m = clock\nlocal m = metro.start", "m", "metro"},
        {"local m = metro.start\nlocal m = clock", "m", "metro"},
        // Member form: the last line wins.
        {"local m = metro.start\nlocal m = clock.run(f)", "m", "clock"},
        // A newline may sit anywhere the expression allows blanks.
        {"local m =\n  metro", "m", "metro"},
        {"local\nm = metro", "m", "metro"},
        // Not at a line start, not a name, no blank after local.
        {"x = 1 local m = metro", "m", nullptr},
        {"local m = 5", "m", nullptr},
        {"localm = metro", "m", nullptr},
        {"local m, n = metro", "m", nullptr},
        {"local function m() end", "m", nullptr},
        {"local m = metro", "n", nullptr},
        {"", "m", nullptr},
    };
    for (const Case& c : cases)
    {
        const auto bound = resolveLocalAlias(c.text, c.name);
        if (c.global == nullptr)
            EXPECT_FALSE(bound.has_value()) << "'" << c.text << "' -> " << *bound;
        else
            EXPECT_EQ(bound.value_or("<unbound>"), c.global) << "'" << c.text << "'";
    }
}

// The scanner must find exactly what the two regular expressions find.
TEST(CompletionAlias, ScannerMatchesTheRegularExpressionsOnRandomText)
{
    const std::regex memberForm(R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*)"
                                R"(([A-Za-z_][A-Za-z0-9_]*)\s*[:.]\s*[A-Za-z_][A-Za-z0-9_]*)",
                                std::regex::ECMAScript);
    const std::regex plainForm(
        R"((?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*))",
        std::regex::ECMAScript);
    // Fragments that make near misses likely.
    const std::vector<std::string> pieces = {"local",
                                             " ",
                                             "  ",
                                             "\n",
                                             "\t",
                                             "\r\n",
                                             "m",
                                             "metro",
                                             "x1",
                                             "_a",
                                             "=",
                                             "==",
                                             ".",
                                             ":",
                                             "start",
                                             "5",
                                             ",",
                                             "(",
                                             "local m = metro",
                                             "local m = clock.run",
                                             "localx",
                                             "\v"};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 40);
    std::size_t matchCount = 0;
    for (int round = 0; round < 3000; ++round)
    {
        std::string text;
        for (int i = length(random); i > 0; --i)
            text += pieces[pick(random)];
        for (const bool member : {true, false})
        {
            const std::regex& expression = member ? memberForm : plainForm;
            std::vector<std::pair<std::string, std::string>> expected;
            for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end;
                 ++it)
                expected.emplace_back((*it)[1].str(), (*it)[2].str());
            std::vector<std::pair<std::string, std::string>> found;
            for (const LocalAliasMatch& match : findLocalAliasMatches(text, member))
                found.emplace_back(std::string(match.local), std::string(match.global));
            ASSERT_EQ(found, expected)
                << (member ? "member" : "plain") << " form on '" << text << "'";
            matchCount += found.size();
        }
    }
    EXPECT_GT(matchCount, 1000u) << "the random documents hardly ever match: a weak comparison";
}

TEST(CompletionAlias, LongBlankRunsScanQuickly)
{
    // A quadratic rescan of blank lines (or a recursive regex) would not
    // finish this in any reasonable time.
    const std::string text = std::string(2'000'000, '\n') + "local m = metro";
    EXPECT_EQ(resolveLocalAlias(text, "m").value_or(""), "metro");
}

class CompletionTest : public ::testing::Test
{
protected:
    CompletionTest()
    {
        lua.setConsoleSink([this](const std::string&, const std::string& text)
                           { console.push_back(text); });
    }

    void run(const std::string& code)
    {
        const RunResult result = lua.run(code, "test");
        ASSERT_TRUE(result.ok) << result.message;
    }

    // Completion with the cursor at the end of code.
    std::vector<CompletionItem> completeAtEnd(const std::string& code, int maxItems = 64)
    {
        CompletionRequest request;
        request.code = code;
        request.line = 1;
        for (char c : code)
            request.line += c == '\n' ? 1 : 0;
        const auto lastNewline = code.rfind('\n');
        const std::size_t lineLength =
            lastNewline == std::string::npos ? code.size() : code.size() - lastNewline - 1;
        request.column = static_cast<int>(lineLength) + 1;
        request.maxItems = maxItems;
        return lua.complete(request);
    }

    static std::vector<std::string> labels(const std::vector<CompletionItem>& items)
    {
        std::vector<std::string> result;
        for (const auto& item : items)
            result.push_back(item.label);
        return result;
    }

    LuaRuntime lua;
    std::vector<std::string> console;
};

TEST_F(CompletionTest, BareWordOffersGlobalsWithThatPrefix)
{
    const auto items = completeAtEnd("x = me");
    ASSERT_FALSE(items.empty());
    bool sawMetro = false;
    for (const auto& item : items)
    {
        EXPECT_EQ(item.label.rfind("me", 0), 0u) << item.label;
        if (item.label == "metro")
        {
            sawMetro = true;
            EXPECT_EQ(item.kind, "module");
            EXPECT_EQ(item.detail, "metro: repeating timers") << "a documented table says what it holds";
        }
        else
        {
            EXPECT_TRUE(item.detail.empty()) << item.label;
        }
        EXPECT_TRUE(item.insertText.empty());
    }
    EXPECT_TRUE(sawMetro);
}

// The browser sends the column in UTF-16 units: after non-ASCII text a byte
// count put the cursor before the word and offered every global.
TEST_F(CompletionTest, ColumnAfterNonAsciiTextIsInUtf16Units)
{
    CompletionRequest request;
    request.code = "x = '\xc3\xa9\xc3\xa9\xc3\xa9' me"; // x = 'ééé' me
    request.line = 1;
    request.column = 14; // 13 UTF-16 units before the cursor
    const auto items = lua.complete(request);
    ASSERT_FALSE(items.empty());
    for (const auto& item : items)
        EXPECT_EQ(item.label.rfind("me", 0), 0u) << item.label;
    const auto names = labels(items);
    EXPECT_NE(std::find(names.begin(), names.end(), "metro"), names.end());
}

TEST_F(CompletionTest, MemberCompletionAfterADot)
{
    // `o` comes from the host API; a stand-in keeps this test about completion.
    run("o = o or {create = function() end, clear = function() end}");
    const auto items = completeAtEnd("o.cr");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "create");
    EXPECT_EQ(items[0].kind, "function");

    EXPECT_EQ(labels(completeAtEnd("metro.st")), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(labels(completeAtEnd("clock:ca")), (std::vector<std::string>{"cancel"}));
}

TEST_F(CompletionTest, LocalAliasIsFollowedToItsGlobal)
{
    EXPECT_EQ(labels(completeAtEnd("local m = metro\nm.st")),
              (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(labels(completeAtEnd("local r = clock.run(function() end)\nr:ca")),
              (std::vector<std::string>{"cancel"}));
}

TEST_F(CompletionTest, AliasPrecedence)
{
    const std::vector<std::string> metroMembers = {"clear", "event", "start", "stop"};
    EXPECT_EQ(labels(completeAtEnd("local m = metro\nlocal m = clock\nm.")), metroMembers);
    EXPECT_EQ(labels(completeAtEnd("local m = clock\nlocal m = metro.start\nm.")), metroMembers);
}

TEST_F(CompletionTest, AGlobalTableOfTheBaseNameWinsOverAnAlias)
{
    run("m = {zeta = 1}");
    const auto items = completeAtEnd("local m = metro\nm.");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "zeta");
    EXPECT_EQ(items[0].kind, "variable");
}

TEST_F(CompletionTest, AliasesAfterTheCursorDoNotCount)
{
    CompletionRequest request;
    request.code = "m.st\nlocal m = metro";
    request.line = 1;
    request.column = 5;
    EXPECT_TRUE(lua.complete(request).empty());
}

TEST_F(CompletionTest, CasesThatOfferNothing)
{
    run("number_global = 5");
    const char* documents[] = {
        "clock.internal.se",     // nested bases are not looked up
        "number_global.",        // not a table
        "no_such_global.x",      //
        "local m = metro\nm.zz", // the alias's table has no such member
        ".cl",                   // empty base: a global named ".cl"
        ":x",                    //
        "",                      // empty document
    };
    for (const char* code : documents)
        EXPECT_TRUE(completeAtEnd(code).empty()) << "'" << code << "'";
}

TEST_F(CompletionTest, KindsFollowTheValueType)
{
    run(R"(
        zz_table = {}
        zz_function = print
        zz_lua_function = function() end
        zz_number = 3
        zz_string = 'x'
        zz_true = true)");
    const auto items = completeAtEnd("zz_");
    ASSERT_EQ(items.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"zz_function", "function"}, {"zz_lua_function", "function"}, {"zz_number", "variable"},
        {"zz_string", "variable"},   {"zz_table", "module"},          {"zz_true", "variable"}};
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ(items[i].label, expected[i].first);
        EXPECT_EQ(items[i].kind, expected[i].second) << items[i].label;
    }
}

TEST_F(CompletionTest, SortedInByteOrder)
{
    run("t = {}\nfor _, k in ipairs({'b', 'B', '_', 'a', 'Z', '\\xc3\\xa9', '1'}) do t['k' .. k] = "
        "1 "
        "end");
    EXPECT_EQ(labels(completeAtEnd("t.k")),
              (std::vector<std::string>{"k1", "kB", "kZ", "k_", "ka", "kb", "k\xc3\xa9"}));
}

TEST_F(CompletionTest, MaxItemsCapsTheAnswer)
{
    run("t = {}\nfor i = 1, 50 do t['key' .. i] = i end");
    const auto three = completeAtEnd("t.key", 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_TRUE(std::is_sorted(three.begin(), three.end(),
                               [](const auto& a, const auto& b) { return a.label < b.label; }));

    // An empty word: one global name, whatever it is.
    CompletionRequest request;
    request.code = "x";
    request.line = 1;
    request.column = 1;
    request.maxItems = 1;
    auto items = lua.complete(request);
    ASSERT_EQ(items.size(), 1u);
    run("completion_label = '" + items[0].label + "' assert(rawget(_G, completion_label) ~= nil)");

    for (const int maxItems : {0, -5})
    {
        request.maxItems = maxItems;
        EXPECT_EQ(lua.complete(request).size(), 1u) << "maxItems " << maxItems << " is 1";
    }
}

TEST_F(CompletionTest, NoCursorCompletesEveryGlobal)
{
    CompletionRequest request;
    request.code = "metro.st";
    request.line = 0;
    request.column = 0;
    request.maxItems = 1000;
    const auto items = lua.complete(request);
    const auto names = labels(items);
    EXPECT_NE(std::find(names.begin(), names.end(), "metro"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "print"), names.end());
}

TEST_F(CompletionTest, NeverRunsUserCode)
{
    run(R"(
        local loud = {
            __index = function(_, k) print('ran __index', k) end,
            __pairs = function() print('ran __pairs') return next, {}, nil end,
            __eq = function() print('ran __eq') return true end,
        }
        proxy = setmetatable({real = 1}, loud)
        setmetatable(_G, loud))");
    for (const char* code : {"proxy.", "proxy.re", "local p = proxy\np.", "pro", "missing.x",
                             "local q = missing\nq.x"})
        completeAtEnd(code);
    EXPECT_TRUE(console.empty()) << console.front();
    EXPECT_EQ(labels(completeAtEnd("proxy.")), (std::vector<std::string>{"real"}));
}

TEST_F(CompletionTest, ATableLendingItsMethodsThroughIndexOffersThemWithTheirHelp)
{
    // The sequins constructor is an empty table whose metatable's __index
    // holds the methods; metamethods and private members stay hidden.
    for (const char* word : {"sequins.s", "S:s", "local seq = sequins\nseq:s"})
    {
        SCOPED_TRACE(word);
        const auto items = completeAtEnd(word);
        EXPECT_EQ(labels(items), (std::vector<std::string>{"select", "settable", "step"}));
        for (const auto& item : items)
            EXPECT_FALSE(item.detail.empty()) << item.label;
    }
    for (const auto& item : completeAtEnd("sequins."))
        EXPECT_NE(item.label.rfind('_', 0), 0u) << item.label;
}

TEST_F(CompletionTest, TwoThousandLineDocumentStillFindsTheAlias)
{
    std::string code = "local m = metro\n";
    for (int i = 0; i < 2000; ++i)
        code += "local v" + std::to_string(i) + " = util_value(" + std::to_string(i) + ")\n";
    code += "m.st";
    EXPECT_EQ(labels(completeAtEnd(code)), (std::vector<std::string>{"start", "stop"}));
}

TEST(CompletionOverTheWire, ItemsCarryLabelKindAndTheReferencesSignatureAndDoc)
{
    auto server = test::startServerOnFreePort();
    ASSERT_NE(server, nullptr);
    test::WsTestClient client;
    ASSERT_TRUE(client.connect(server->port()));
    client.send(R"j({"type":"completion_request","requestId":"c1","code":"local m = metro\nm.st",)j"
                R"j("cursor":{"line":2,"column":5}})j");
    const auto reply = test::nextJson(client);
    const std::string startDetail = luaReferenceDetail(*findLuaReference("metro.start"));
    const std::string stopDetail = luaReferenceDetail(*findLuaReference("metro.stop"));
    EXPECT_EQ(startDetail.rfind("metro.start(index, seconds", 0), 0u) << startDetail;
    EXPECT_EQ(reply, (nlohmann::json{{"type", "completion_response"},
                                     {"requestId", "c1"},
                                     {"items",
                                      {{{"label", "start"}, {"kind", "function"}, {"detail", startDetail}},
                                       {{"label", "stop"}, {"kind", "function"}, {"detail", stopDetail}}}}}))
        << reply.dump();
    server->stop();
}

} // namespace
} // namespace vesk
