// The text side of code completion: the word before the cursor and the local
// names that alias a global table (`local m = metro`). LuaRuntime::complete()
// combines them with lookups in the live VM. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk
{

/// Byte offset of the 1-based cursor (line, column) in code (UTF-8): line 1
/// starts at 0, every newline starts the next line, a line past the end is
/// the last line; column counts UTF-16 code units, as the browser does, and a
/// column past the line's end is the line's end. line and column must be > 0.
/// Any thread.
std::size_t completionCursorOffset(std::string_view code, int line, int column);

/// The run of ASCII letters, digits, ".", ":" and "_" that ends at the cursor;
/// empty when line or column is <= 0. Any thread.
std::string_view completionWordAt(std::string_view code, int line, int column);

/// One `local NAME = GLOBAL...` line found in the text.
struct LocalAliasMatch
{
    std::string_view local;
    std::string_view global;
};

/// Every match, in text order, of one of the two alias forms, searched like
/// an ECMAScript regular expression (leftmost, non-overlapping):
///   memberForm:  (?:^|\n)\s*local\s+(ID)\s*=\s*(ID)\s*[:.]\s*[A-Za-z_][A-Za-z0-9_]*
///   otherwise:   (?:^|\n)\s*local\s+(ID)\s*=\s*(ID)
/// with ID = [A-Za-z_][A-Za-z0-9_]*. A hand-written scanner rather than
/// std::regex: linear in the text, and no recursion that a long run of blank
/// lines could overflow. Any thread.
std::vector<LocalAliasMatch> findLocalAliasMatches(std::string_view text, bool memberForm);

/// The global a local name stands for in text: the last member-form line for
/// the name wins; without one, the first plain line. nullopt when unbound. Any thread.
std::optional<std::string_view> resolveLocalAlias(std::string_view text, std::string_view name);

} // namespace vesk
