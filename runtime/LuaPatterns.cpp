/*
 * Replaces string.find, match, gmatch and gsub with a pattern matcher that the runtime can
 * interrupt. The recursive matcher walks pattern and subject through a Matcher record that holds
 * the subject bounds, the remaining recursion budget, a stack of captures and a step counter.
 * countStep polls the runtime's interrupt message once per 1024 steps and raises it as a Lua
 * error. Each library function prepares a Matcher on the C stack, calls restart before trying each
 * start position, and pushes captures from it afterwards. gmatch keeps its position in a userdata
 * upvalue next to the subject and pattern.
 */
#include "LuaPatterns.h"

#include "LuaNative.h"
#include "LuaRuntime.h"

#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace vesk
{
namespace
{

// Everything below is plain C-style code: Lua errors (longjmp) leave these
// frames at any point, so nothing here owns a destructor.

// Recursion limit of one match, as in the standard library.
constexpr int maxMatchDepth = 200;
// Captures one pattern may hold, as in the standard library.
constexpr int maxCaptures = 32;
// The interrupt is looked at once per this many matcher steps: often enough
// that a stop lands within microseconds, rarely enough to cost nothing.
constexpr unsigned interruptCheckSteps = 1024;
// Sentinels kept in Capture::length: -1 marks a capture still open and -2 a position capture "()".
// Real lengths are always 0 or more.
constexpr std::ptrdiff_t captureUnfinished = -1;
constexpr std::ptrdiff_t capturePosition = -2;
constexpr char escape = '%';
// find does a plain substring search when the pattern holds none of these bytes.
constexpr const char* specials = "^$*+?.([%-";

struct Capture
{
    const char* init;
    std::ptrdiff_t length;
};

// level is the number of captures started, depth the recursion still allowed, and steps counts
// work over one whole call.
struct Matcher
{
    lua_State* L;
    const char* srcInit;
    const char* srcEnd;
    const char* patEnd;
    int level;
    int depth;
    unsigned steps;
    Capture capture[maxCaptures];
};

void countStep(Matcher& m)
{
    // With 1024 the check runs at steps 1024, 2048 and so on. A null message means carry on, and
    // luaL_error jumps out of every matcher frame at once.
    if (++m.steps % interruptCheckSteps == 0)
        if (const char* message = runtimeOfState(m.L).interruptMessage())
            luaL_error(m.L, "%s", message);
}

// The capture array is left uninitialised; with level 0 no entry is read before it is written.
void prepare(Matcher& m, lua_State* L, const char* s, std::size_t ls, const char* p,
             std::size_t lp)
{
    m.L = L;
    m.srcInit = s;
    m.srcEnd = s + ls;
    m.patEnd = p + lp;
    m.level = 0;
    m.depth = maxMatchDepth;
    m.steps = 0;
}

// steps is not reset, so the interrupt count runs on across every start position of one call.
void restart(Matcher& m)
{
    m.level = 0;
    m.depth = maxMatchDepth;
}

// Past the single-character class that starts at p.
const char* classEnd(Matcher& m, const char* p)
{
    // Examples: "%a" returns p + 2, "[a-z]" returns just past its ']', and a plain byte returns p
    // + 1.
    const char c = *p++;
    if (c == escape)
    {
        if (p == m.patEnd)
            luaL_error(m.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[')
    {
        if (*p == '^')
            ++p;
        do // the first ']' of a set is a member, not its end
        {
            if (p == m.patEnd)
                luaL_error(m.L, "malformed pattern (missing ']')");
            const char member = *p++;
            // An escaped member such as "%]" skips its second byte, so that ']' does not close the
            // set.
            if (member == escape && p < m.patEnd)
                ++p;
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

// Lowercase class letters select a ctype test. Any other escaped byte, such as "%.", matches
// itself literally.
bool inClass(int c, int cl)
{
    bool result = false;
    switch (std::tolower(cl))
    {
    case 'a': result = std::isalpha(c) != 0; break;
    case 'c': result = std::iscntrl(c) != 0; break;
    case 'd': result = std::isdigit(c) != 0; break;
    case 'g': result = std::isgraph(c) != 0; break;
    case 'l': result = std::islower(c) != 0; break;
    case 'p': result = std::ispunct(c) != 0; break;
    case 's': result = std::isspace(c) != 0; break;
    case 'u': result = std::isupper(c) != 0; break;
    case 'w': result = std::isalnum(c) != 0; break;
    case 'x': result = std::isxdigit(c) != 0; break;
    default: return cl == c;
    }
    // Uppercase negates: 'S' maps to the isspace test, and the result is then inverted.
    return std::isupper(cl) != 0 ? !result : result;
}

// c against the set [p .. end], p at '[' and end at its ']'.
bool inSet(int c, const char* p, const char* end)
{
    bool wanted = true;
    if (*(p + 1) == '^')
    {
        wanted = false;
        ++p;
    }
    // The pre-increment steps past the '[' (or the '^') before the first member is tested.
    while (++p < end)
    {
        if (*p == escape)
        {
            ++p;
            if (inClass(c, static_cast<unsigned char>(*p)))
                return wanted;
        }
        else if (*(p + 1) == '-' && p + 2 < end)
        {
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p))
                return wanted;
        }
        else if (static_cast<unsigned char>(*p) == c)
            return wanted;
    }
    return !wanted;
}

bool singleMatch(const Matcher& m, const char* s, const char* p, const char* ep)
{
    // The end of the subject matches nothing, not even '.'.
    if (s >= m.srcEnd)
        return false;
    const int c = static_cast<unsigned char>(*s);
    switch (*p)
    {
    case '.': return true;
    case escape: return inClass(c, static_cast<unsigned char>(*(p + 1)));
    // ep points past the set, so ep - 1 is its closing ']'.
    case '[': return inSet(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

const char* match(Matcher& m, const char* s, const char* p);

// p points at the two delimiters after "%b". For "%b()" on "(a(b))c", the match ends just after
// the second ')'.
const char* matchBalance(Matcher& m, const char* s, const char* p)
{
    if (p + 1 >= m.patEnd)
        luaL_error(m.L, "malformed pattern (missing arguments to '%%b')");
    if (s >= m.srcEnd || *s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    // The close delimiter is tested first, so when both delimiters are the same byte, "%b''" ends
    // at the next quote. A subject that never balances gives no match.
    while (++s < m.srcEnd)
    {
        countStep(m);
        if (*s == close)
        {
            if (--depth == 0)
                return s + 1;
        }
        else if (*s == open)
            ++depth;
    }
    return nullptr;
}

const char* maxExpand(Matcher& m, const char* s, const char* p, const char* ep)
{
    // Greedy matching counts every repeat first, then tries the rest of the pattern from the
    // longest run down to zero.
    std::ptrdiff_t count = 0;
    while (singleMatch(m, s + count, p, ep))
    {
        countStep(m);
        ++count;
    }
    for (; count >= 0; --count) // longest first, then give back one at a time
    {
        if (const char* end = match(m, s + count, ep + 1))
            return end;
    }
    return nullptr;
}

// Lazy matching tries the rest of the pattern first and takes one more repeat only when that
// fails.
const char* minExpand(Matcher& m, const char* s, const char* p, const char* ep)
{
    for (;;)
    {
        countStep(m);
        if (const char* end = match(m, s, ep + 1))
            return end;
        if (!singleMatch(m, s, p, ep))
            return nullptr;
        ++s;
    }
}

const char* startCapture(Matcher& m, const char* s, const char* p, std::ptrdiff_t what)
{
    if (m.level >= maxCaptures)
        luaL_error(m.L, "too many captures");
    m.capture[m.level].init = s;
    m.capture[m.level].length = what;
    // When the rest of the pattern fails, the level is taken back, so other alternatives see the
    // capture stack as it was.
    ++m.level;
    const char* end = match(m, s, p);
    if (end == nullptr)
        --m.level;
    return end;
}

const char* endCapture(Matcher& m, const char* s, const char* p)
{
    // Closes the innermost capture still open; a ')' with none open raises.
    int open = m.level - 1;
    while (open >= 0 && m.capture[open].length != captureUnfinished)
        --open;
    if (open < 0)
        luaL_error(m.L, "invalid pattern capture");
    m.capture[open].length = s - m.capture[open].init;
    const char* end = match(m, s, p);
    // On failure the capture is reopened, so backtracking can close it at a later position.
    if (end == nullptr)
        m.capture[open].length = captureUnfinished;
    return end;
}

const char* matchBackReference(Matcher& m, const char* s, int digit)
{
    // A digit from '1' to '9' selects the capture; "%0" gives index -1 and raises.
    const int index = digit - '1';
    if (index < 0 || index >= m.level || m.capture[index].length == captureUnfinished)
        luaL_error(m.L, "invalid capture index %%%d", index + 1);
    const std::size_t length = static_cast<std::size_t>(m.capture[index].length);
    if (static_cast<std::size_t>(m.srcEnd - s) >= length &&
        std::memcmp(m.capture[index].init, s, length) == 0)
        return s + length;
    return nullptr;
}

const char* match(Matcher& m, const char* s, const char* p)
{
    // The budget is taken on entry and given back at the end. An error leaves it unrestored, but
    // restart resets it before the next attempt.
    if (m.depth-- == 0)
        luaL_error(m.L, "pattern too complex");
    countStep(m);
    for (;;)
    {
        if (p == m.patEnd)
            break;
        if (*p == '(')
        {
            // "()" records a position; "(" opens a text capture.
            s = *(p + 1) == ')' ? startCapture(m, s, p + 2, capturePosition)
                                : startCapture(m, s, p + 1, captureUnfinished);
            break;
        }
        if (*p == ')')
        {
            s = endCapture(m, s, p + 1);
            break;
        }
        // '$' is special only as the last byte of the pattern; anywhere else it matches a literal
        // '$'.
        if (*p == '$' && p + 1 == m.patEnd)
        {
            s = s == m.srcEnd ? s : nullptr;
            break;
        }
        if (*p == escape && *(p + 1) == 'b')
        {
            s = matchBalance(m, s, p + 2);
            if (s == nullptr)
                break;
            // The 4 skips "%b" and its two delimiter bytes.
            p += 4;
            continue;
        }
        if (*p == escape && *(p + 1) == 'f')
        {
            p += 2;
            if (*p != '[')
                luaL_error(m.L, "missing '[' after '%%f' in pattern");
            const char* ep = classEnd(m, p);
            // At both ends of the subject the missing neighbour counts as byte 0. So "%f[%w]"
            // matches where a non-word byte, or the start, comes before a word byte.
            const int previous = s == m.srcInit ? 0 : static_cast<unsigned char>(*(s - 1));
            const int current = s < m.srcEnd ? static_cast<unsigned char>(*s) : 0;
            if (!inSet(previous, p, ep - 1) && inSet(current, p, ep - 1))
            {
                p = ep;
                continue;
            }
            s = nullptr;
            break;
        }
        if (*p == escape && std::isdigit(static_cast<unsigned char>(*(p + 1))) != 0)
        {
            s = matchBackReference(m, s, static_cast<unsigned char>(*(p + 1)));
            if (s == nullptr)
                break;
            p += 2;
            continue;
        }

        // A single-character class, maybe with a repetition suffix.
        const char* ep = classEnd(m, p);
        if (!singleMatch(m, s, p, ep))
        {
            // '*', '?' and '-' allow zero repeats, so a failing class is skipped rather than
            // failing the match.
            if (*ep == '*' || *ep == '?' || *ep == '-')
            {
                p = ep + 1; // zero repetitions are fine
                continue;
            }
            s = nullptr;
            break;
        }
        if (*ep == '?')
        {
            // '?' first tries the rest with the byte consumed, then without it.
            if (const char* end = match(m, s + 1, ep + 1))
            {
                s = end;
                break;
            }
            p = ep + 1;
            continue;
        }
        if (*ep == '+')
        {
            // One repeat is already matched, so greedy expansion starts after it.
            s = maxExpand(m, s + 1, p, ep);
            break;
        }
        if (*ep == '*')
        {
            s = maxExpand(m, s, p, ep);
            break;
        }
        if (*ep == '-')
        {
            s = minExpand(m, s, p, ep);
            break;
        }
        // A plain class with no suffix advances in the loop instead of recursing, which spares the
        // depth budget.
        ++s;
        p = ep;
    }
    ++m.depth;
    return s;
}

// Capture i of the match s..e (the whole match when there are no captures).
void pushCapture(Matcher& m, int i, const char* s, const char* e)
{
    // An index past the captures is allowed only as 0, meaning the whole match s..e.
    if (i >= m.level)
    {
        if (i != 0)
            luaL_error(m.L, "invalid capture index %%%d", i + 1);
        lua_pushlstring(m.L, s, static_cast<std::size_t>(e - s));
        return;
    }
    const std::ptrdiff_t length = m.capture[i].length;
    if (length == captureUnfinished)
        luaL_error(m.L, "unfinished capture");
    // A position capture is pushed as the 1-based index of where it stood.
    if (length == capturePosition)
        lua_pushinteger(m.L, (m.capture[i].init - m.srcInit) + 1);
    else
        lua_pushlstring(m.L, m.capture[i].init, static_cast<std::size_t>(length));
}

// Every capture, or the whole match when there is none and s is given.
int pushCaptures(Matcher& m, const char* s, const char* e)
{
    // find passes s as null, so a pattern with no captures pushes nothing beyond the indices find
    // has already pushed.
    const int count = (m.level == 0 && s != nullptr) ? 1 : m.level;
    luaL_checkstack(m.L, count, "too many captures");
    for (int i = 0; i < count; ++i)
        pushCapture(m, i, s, e);
    return count;
}

// A 1-based, possibly negative start position as a 0-based offset.
std::size_t startOffset(lua_Integer position, std::size_t length)
{
    // Examples with length 10: position 3 gives 2, -2 gives 8, and -20 or 0 give 0. A position
    // past length + 1 gives a value above length, which callers treat as nothing left to match.
    if (position > 0)
        return static_cast<std::size_t>(position) - 1;
    if (position == 0 || position < -static_cast<lua_Integer>(length))
        return 0;
    return length - static_cast<std::size_t>(-position);
}

bool hasSpecials(const char* p, std::size_t length)
{
    std::size_t upto = 0;
    do // a pattern may hold zero bytes: look at every piece between them
    {
        // strpbrk stops at a zero byte, so each zero-separated piece is checked, up to and
        // including the last one. "a\0." is found special through its '.'.
        if (std::strpbrk(p + upto, specials) != nullptr)
            return true;
        upto += std::strlen(p + upto) + 1;
    } while (upto <= length);
    return false;
}

// A plain substring search; an adversarial subject costs length x length, so
// it counts steps like the matcher.
const char* findPlain(Matcher& m, const char* s, std::size_t ls, const char* p, std::size_t lp)
{
    // An empty pattern matches at the start of the searched range.
    if (lp == 0)
        return s;
    if (lp > ls)
        return nullptr;
    const char* last = s + (ls - lp);
    for (const char* at = s; at <= last; ++at)
    {
        countStep(m);
        // memchr jumps to the next occurrence of the first byte; on a mismatch the loop's ++ moves
        // past it.
        at = static_cast<const char*>(std::memchr(at, *p, static_cast<std::size_t>(last - at) + 1));
        if (at == nullptr)
            return nullptr;
        if (std::memcmp(at + 1, p + 1, lp - 1) == 0)
            return at;
    }
    return nullptr;
}

int findOrMatch(lua_State* L, bool find)
{
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const std::size_t init = startOffset(luaL_optinteger(L, 3, 1), ls);
    // init equal to ls is allowed, so an empty pattern still matches at the very end.
    if (init > ls)
    {
        luaL_pushfail(L);
        return 1;
    }
    Matcher m;
    prepare(m, L, s, ls, p, lp);
    // A truthy fourth argument or a pattern with no special bytes selects the plain search; match
    // always uses the pattern matcher.
    if (find && (lua_toboolean(L, 4) != 0 || !hasSpecials(p, lp)))
    {
        if (const char* at = findPlain(m, s + init, ls - init, p, lp))
        {
            lua_pushinteger(L, (at - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>((at - s) + lp));
            return 2;
        }
        luaL_pushfail(L);
        return 1;
    }
    // A leading '^' anchors the match: the loop below then tries only one start position.
    const bool anchored = *p == '^';
    if (anchored)
        ++p;
    const char* start = s + init;
    // The do-while also tries start == srcEnd, so an empty match at the end is found.
    do
    {
        restart(m);
        if (const char* end = match(m, start, p))
        {
            if (!find)
                return pushCaptures(m, start, end);
            lua_pushinteger(L, (start - s) + 1);
            lua_pushinteger(L, end - s);
            // find returns the 1-based start and end, followed by any captures.
            return pushCaptures(m, nullptr, nullptr) + 2;
        }
    } while (start++ < m.srcEnd && !anchored);
    luaL_pushfail(L);
    return 1;
}

int patternFind(lua_State* L)
{
    return findOrMatch(L, true);
}

int patternMatch(lua_State* L)
{
    return findOrMatch(L, false);
}

// State of one gmatch iteration, as offsets into the subject (upvalue 1).
struct IterationState
{
    // next is where the next search begins. lastMatch is the end of the previous match, used to
    // reject an empty match at that same offset.
    std::size_t next;
    std::size_t lastMatch;
    bool matched;
};

int gmatchStep(lua_State* L)
{
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    auto* state = static_cast<IterationState*>(lua_touserdata(L, lua_upvalueindex(3)));
    if (s == nullptr || p == nullptr || state == nullptr)
        return luaL_error(L, "gmatch iterator is broken");
    Matcher m;
    prepare(m, L, s, ls, p, lp);
    // start may equal srcEnd, so an empty match at the end is allowed.
    for (const char* start = s + state->next; start <= m.srcEnd; ++start)
    {
        restart(m);
        const char* end = match(m, start, p);
        // Example: "a*" on "ab" yields "a" (ending at 1). It then rejects the empty match that
        // also ends at 1 and yields "" at offset 2.
        if (end != nullptr && (!state->matched || end != s + state->lastMatch))
        {
            state->next = state->lastMatch = static_cast<std::size_t>(end - s);
            state->matched = true;
            return pushCaptures(m, start, end);
        }
    }
    // Setting next to ls + 1 makes every later call skip the loop and return nothing.
    state->next = ls + 1;
    return 0;
}

int patternGmatch(lua_State* L)
{
    std::size_t ls = 0;
    luaL_checklstring(L, 1, &ls);
    luaL_checkstring(L, 2);
    std::size_t init = startOffset(luaL_optinteger(L, 3, 1), ls);
    if (init > ls)
        init = ls + 1; // nothing left to match
    // Dropping the init argument leaves subject and pattern as the closure's upvalues 1 and 2; the
    // state userdata becomes upvalue 3.
    lua_settop(L, 2);
    // The state is a plain struct inside a full userdata; it is collected along with the iterator
    // closure.
    auto* state =
        static_cast<IterationState*>(lua_newuserdatauv(L, sizeof(IterationState), 0));
    state->next = init;
    state->lastMatch = 0;
    state->matched = false;
    lua_pushcclosure(L, gmatchStep, 3);
    return 1;
}

// The replacement text repl with %0..%9 and %% expanded.
void addReplacementText(Matcher& m, luaL_Buffer& b, const char* s, const char* e)
{
    lua_State* L = m.L;
    std::size_t length = 0;
    // The replacement is argument 3. A number there is converted to a string by lua_tolstring.
    const char* repl = lua_tolstring(L, 3, &length);
    const char* end = repl + length;
    for (const char* at = repl; at < end; ++at)
    {
        if (*at != escape)
        {
            luaL_addchar(&b, *at);
            continue;
        }
        ++at;
        if (at < end && *at == escape)
            luaL_addchar(&b, escape);
        else if (at < end && std::isdigit(static_cast<unsigned char>(*at)) != 0)
        {
            if (*at == '0')
                luaL_addlstring(&b, s, static_cast<std::size_t>(e - s));
            else
            {
                // "%1".."%9" push the capture. With no captures, "%1" is the whole match, and a
                // position capture becomes text through luaL_tolstring.
                pushCapture(m, *at - '1', s, e);
                luaL_tolstring(L, -1, nullptr);
                lua_remove(L, -2);
                luaL_addvalue(&b);
            }
        }
        else
            luaL_error(L, "invalid use of '%c' in replacement string", escape);
    }
}

// One replacement: text, or the value of a table lookup or function call
// (false or nil keep the original match).
void addReplacement(Matcher& m, luaL_Buffer& b, const char* s, const char* e, int replType)
{
    lua_State* L = m.L;
    if (replType == LUA_TFUNCTION)
    {
        lua_pushvalue(L, 3);
        // The function receives every capture, or the whole match when there are none.
        const int count = pushCaptures(m, s, e);
        lua_call(L, count, 1);
    }
    else if (replType == LUA_TTABLE)
    {
        // The table is indexed by the first capture, or by the whole match when there is none.
        pushCapture(m, 0, s, e);
        lua_gettable(L, 3);
    }
    else
    {
        addReplacementText(m, b, s, e);
        return;
    }
    // A false or nil result keeps the original matched text.
    if (lua_toboolean(L, -1) == 0)
    {
        lua_pop(L, 1);
        luaL_addlstring(&b, s, static_cast<std::size_t>(e - s));
    }
    else if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    else
        luaL_addvalue(&b);
}

int patternGsub(lua_State* L)
{
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int replType = lua_type(L, 3);
    // The default limit of ls + 1 is enough for a match at every position, including empty ones.
    const lua_Integer maxCount = luaL_optinteger(L, 4, static_cast<lua_Integer>(ls) + 1);
    luaL_argexpected(L,
                     replType == LUA_TNUMBER || replType == LUA_TSTRING ||
                         replType == LUA_TFUNCTION || replType == LUA_TTABLE,
                     3, "string/function/table");
    // prepare gets the pattern before the '^' is skipped, so patEnd still points at the pattern's
    // real end.
    const bool anchored = *p == '^';
    Matcher m;
    prepare(m, L, src, ls, p, lp);
    if (anchored)
        ++p;
    const char* lastMatch = nullptr;
    lua_Integer count = 0;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (count < maxCount)
    {
        restart(m);
        const char* end = match(m, src, p);
        // An empty match ending where the previous match ended is skipped. So ("abc"):gsub("%w*",
        // "-") gives "-" and a count of 1.
        if (end != nullptr && end != lastMatch)
        {
            ++count;
            addReplacement(m, b, src, end, replType);
            src = lastMatch = end;
        }
        else if (src < m.srcEnd)
            luaL_addchar(&b, *src++);
        else
            break;
        // An anchored pattern gets a single attempt at the start of the subject.
        if (anchored)
            break;
    }
    // The rest of the subject is appended after the loop stops, whether from the count limit, the
    // anchor or the end.
    luaL_addlstring(&b, src, static_cast<std::size_t>(m.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, count);
    return 2;
}

} // namespace

void installInterruptiblePatterns(lua_State* L)
{
    // The four functions are replaced only when string is a table; the pop removes the pushed
    // value either way.
    if (lua_getglobal(L, "string") == LUA_TTABLE)
    {
        lua_pushcfunction(L, patternFind);
        lua_setfield(L, -2, "find");
        lua_pushcfunction(L, patternMatch);
        lua_setfield(L, -2, "match");
        lua_pushcfunction(L, patternGmatch);
        lua_setfield(L, -2, "gmatch");
        lua_pushcfunction(L, patternGsub);
        lua_setfield(L, -2, "gsub");
    }
    lua_pop(L, 1);
}

} // namespace vesk
