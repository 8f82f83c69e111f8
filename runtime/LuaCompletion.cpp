// Code completion for the browser editor: global names for a bare word, table
// members after "." or ":", and locals that alias a global table followed to
// that table. Answers come from the live VM by raw table traversal only, so
// completion never runs user code (no metamethods) and never raises.
#include "LuaCompletion.h"

#include "LuaReference.h"
#include "LuaRuntime.h"

#include <lua.hpp>

#include <algorithm>
#include <string>

namespace vesk
{
namespace
{

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWordChar(char c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == ':' || c == '_';
}

bool isIdentifierStart(char c)
{
    return isAsciiLetter(c) || c == '_';
}

bool isIdentifierChar(char c)
{
    return isIdentifierStart(c) || isAsciiDigit(c);
}

// \s of an ECMAScript regular expression over bytes in the classic locale.
bool isRegexSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t skipSpaces(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isRegexSpace(text[pos]))
        ++pos;
    return pos;
}

// Length of the identifier at pos (0 when none starts there).
std::size_t identifierLength(std::string_view text, std::size_t pos)
{
    if (pos >= text.size() || !isIdentifierStart(text[pos]))
        return 0;
    std::size_t end = pos + 1;
    while (end < text.size() && isIdentifierChar(text[end]))
        ++end;
    return end - pos;
}

// The alias expression anchored at pos (the text start or a newline). Every
// quantifier in it is followed by a class it cannot match, so the greedy
// longest run is the only one that can succeed and no backtracking is needed.
// spacesEnd receives where the leading \s* stopped.
std::optional<LocalAliasMatch> matchAliasAt(std::string_view text, std::size_t pos, bool memberForm,
                                            std::size_t& spacesEnd, std::size_t& matchEnd)
{
    static constexpr std::string_view keyword = "local";
    pos = skipSpaces(text, pos);
    spacesEnd = pos;
    if (text.substr(pos, keyword.size()) != keyword)
        return std::nullopt;
    pos += keyword.size();
    if (pos >= text.size() || !isRegexSpace(text[pos]))
        return std::nullopt;
    pos = skipSpaces(text, pos);

    const std::size_t localLength = identifierLength(text, pos);
    if (localLength == 0)
        return std::nullopt;
    const std::string_view local = text.substr(pos, localLength);
    pos = skipSpaces(text, pos + localLength);
    if (pos >= text.size() || text[pos] != '=')
        return std::nullopt;
    pos = skipSpaces(text, pos + 1);

    const std::size_t globalLength = identifierLength(text, pos);
    if (globalLength == 0)
        return std::nullopt;
    const std::string_view global = text.substr(pos, globalLength);
    pos += globalLength;

    if (memberForm)
    {
        pos = skipSpaces(text, pos);
        if (pos >= text.size() || (text[pos] != ':' && text[pos] != '.'))
            return std::nullopt;
        pos = skipSpaces(text, pos + 1);
        const std::size_t memberLength = identifierLength(text, pos);
        if (memberLength == 0)
            return std::nullopt;
        pos += memberLength;
    }
    matchEnd = pos;
    return LocalAliasMatch{local, global};
}

const char* kindOf(int luaType)
{
    if (luaType == LUA_TTABLE)
        return "module";
    if (luaType == LUA_TFUNCTION)
        return "function";
    return "variable";
}

// Restores the Lua stack however the collection ends (also on bad_alloc).
class StackRestorer final
{
public:
    explicit StackRestorer(lua_State* state) : L(state), top(lua_gettop(state)) {}
    ~StackRestorer() { lua_settop(L, top); }
    StackRestorer(const StackRestorer&) = delete;
    StackRestorer& operator=(const StackRestorer&) = delete;

private:
    lua_State* L;
    int top;
};

// String keys of the table at the top of the stack that start with prefix,
// in traversal order, at most maxItems; the table stays on the stack. Only
// lua_next and reads of string keys: nothing here allocates in Lua or runs
// a metamethod.
void collectKeys(lua_State* L, std::string_view prefix, std::size_t maxItems,
                 std::vector<CompletionItem>& items)
{
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (items.size() < maxItems && lua_next(L, table) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING)
        {
            std::size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            if (std::string_view(key, length).starts_with(prefix))
                items.push_back(
                    CompletionItem{std::string(key, length), kindOf(lua_type(L, -1)), {}, {}});
        }
        lua_pop(L, 1);
    }
    lua_settop(L, table);
}

// Pushes the global named name (raw lookup: a scan of the globals table,
// which avoids allocating the key string in Lua); pushes nothing and returns
// false when there is no such global.
bool pushGlobal(lua_State* L, std::string_view name)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const int globals = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, globals) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING)
        {
            std::size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            if (std::string_view(key, length) == name)
            {
                lua_replace(L, globals); // the value takes the table's slot
                lua_settop(L, globals);
                return true;
            }
        }
        lua_pop(L, 1);
    }
    lua_settop(L, globals - 1);
    return false;
}

void sortByLabel(std::vector<CompletionItem>& items)
{
    // std::string compares as unsigned bytes: byte order.
    std::sort(items.begin(), items.end(),
              [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
}

std::vector<CompletionItem> globalCompletion(lua_State* L, std::string_view prefix,
                                             std::size_t maxItems)
{
    std::vector<CompletionItem> items;
    const StackRestorer restore(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    collectKeys(L, prefix, maxItems, items);
    sortByLabel(items);
    // The documented tables say what they hold.
    for (CompletionItem& item : items)
        if (const LuaReferenceSection* section = findLuaReferenceSection(item.label);
            section != nullptr && item.kind == "module")
            item.detail = std::string(section->title);
    return items;
}

std::vector<CompletionItem> memberCompletion(lua_State* L, std::string_view tableName,
                                             std::string_view prefix, std::size_t maxItems)
{
    std::vector<CompletionItem> items;
    const StackRestorer restore(L);
    if (!pushGlobal(L, tableName) || lua_type(L, -1) != LUA_TTABLE)
        return items;
    collectKeys(L, prefix, maxItems, items);
    // A table that lends its methods through a plain __index table (the
    // sequins constructor, objects made by :new) offers those too; both are
    // read raw, so no metamethod runs.
    if (items.empty() && lua_getmetatable(L, -1) != 0)
    {
        lua_pushliteral(L, "__index");
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TTABLE)
        {
            collectKeys(L, prefix, maxItems, items);
            // Metamethods and private members are not for scripts to call.
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [](const CompletionItem& item) { return item.label.starts_with("_"); }),
                        items.end());
        }
    }
    sortByLabel(items);
    // Signature and one line of documentation where the reference has them.
    std::string name(canonicalLuaTable(tableName));
    name += '.';
    const std::size_t base = name.size();
    for (CompletionItem& item : items)
    {
        name.resize(base);
        name += item.label;
        if (const LuaReferenceEntry* entry = findLuaReference(name))
            item.detail = luaReferenceDetail(*entry);
    }
    return items;
}

} // namespace

std::size_t completionCursorOffset(std::string_view code, int line, int column)
{
    std::size_t lineStart = 0;
    for (int current = 1; current < line; ++current)
    {
        const std::size_t newline = code.find('\n', lineStart);
        if (newline == std::string_view::npos)
            break;
        lineStart = newline + 1;
    }
    std::size_t lineEnd = code.find('\n', lineStart);
    if (lineEnd == std::string_view::npos)
        lineEnd = code.size();
    // The column counts UTF-16 code units (as the browser does): walk the
    // line's UTF-8 sequences, one unit each, two for those beyond U+FFFF
    // (four-byte sequences). A byte that starts no valid sequence counts as
    // one unit, as the browser shows it as one replacement character.
    const auto wanted = static_cast<std::size_t>(column) - 1;
    std::size_t offset = lineStart;
    std::size_t units = 0;
    while (offset < lineEnd && units < wanted)
    {
        const auto lead = static_cast<unsigned char>(code[offset]);
        std::size_t length = 1;
        if (lead >= 0xf0 && lead <= 0xf4)
            length = 4;
        else if (lead >= 0xe0)
            length = 3;
        else if (lead >= 0xc2 && lead < 0xe0)
            length = 2;
        std::size_t valid = 1;
        while (valid < length && offset + valid < lineEnd &&
               (static_cast<unsigned char>(code[offset + valid]) & 0xc0) == 0x80)
            ++valid;
        if (valid < length)
            length = 1;
        units += length == 4 ? 2 : 1;
        offset += length;
    }
    return offset;
}

std::string_view completionWordAt(std::string_view code, int line, int column)
{
    if (line <= 0 || column <= 0)
        return {};
    const std::size_t end = completionCursorOffset(code, line, column);
    std::size_t start = end;
    while (start > 0 && isWordChar(code[start - 1]))
        --start;
    return code.substr(start, end - start);
}

std::vector<LocalAliasMatch> findLocalAliasMatches(std::string_view text, bool memberForm)
{
    std::vector<LocalAliasMatch> matches;
    // Candidates are the text start (^) and every newline; both begin with
    // \s*, which also swallows the newline itself.
    std::size_t candidate = 0;
    bool atStart = true;
    while (true)
    {
        if (!atStart)
        {
            candidate = text.find('\n', candidate);
            if (candidate == std::string_view::npos)
                break;
        }
        atStart = false;
        std::size_t spacesEnd = candidate;
        std::size_t matchEnd = candidate;
        if (const auto match = matchAliasAt(text, candidate, memberForm, spacesEnd, matchEnd))
        {
            matches.push_back(*match);
            // The next search starts where this match ended (no overlap).
            candidate = matchEnd;
        }
        else
        {
            // Every newline inside the leading blank run reaches the same
            // first non-blank byte and fails the same way: skip them all.
            candidate = spacesEnd;
        }
    }
    return matches;
}

std::optional<std::string_view> resolveLocalAlias(std::string_view text, std::string_view name)
{
    std::optional<std::string_view> bound;
    for (const LocalAliasMatch& match : findLocalAliasMatches(text, true))
        if (match.local == name)
            bound = match.global; // the last member-form line wins
    if (bound)
        return bound;
    for (const LocalAliasMatch& match : findLocalAliasMatches(text, false))
        if (match.local == name)
            return match.global; // the first plain line wins
    return std::nullopt;
}

std::vector<CompletionItem> LuaRuntime::complete(const CompletionRequest& request)
{
    lua_State* L = state;
    if (L == nullptr || request.code.empty())
        return {};

    const std::size_t maxItems = static_cast<std::size_t>(std::max(1, request.maxItems));
    const std::string_view code = request.code;
    const bool hasCursor = request.line > 0 && request.column > 0;
    const std::string_view word = completionWordAt(code, request.line, request.column);

    const std::size_t separator = word.find_last_of(".:");
    if (separator == std::string_view::npos)
        return globalCompletion(L, word, maxItems);
    const std::string_view base = word.substr(0, separator);
    const std::string_view prefix = word.substr(separator + 1);
    if (base.empty())
        return globalCompletion(L, word, maxItems);

    // Only a single global name is looked up: "clock.internal" is no name.
    if (base.find_first_of(".:") == std::string_view::npos)
    {
        std::vector<CompletionItem> members = memberCompletion(L, base, prefix, maxItems);
        if (!members.empty())
            return members;
    }

    const std::size_t scanEnd =
        hasCursor ? completionCursorOffset(code, request.line, request.column) : code.size();
    if (const auto target = resolveLocalAlias(code.substr(0, scanEnd), base))
        return memberCompletion(L, *target, prefix, maxItems);
    return globalCompletion(L, word, maxItems);
}

} // namespace vesk
