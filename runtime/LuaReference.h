// LuaReference: every function a script can call, with its signature and
// one line of documentation. The one source for the editor's completion
// details and hover help and for the generated reference page
// (docs/live-coding-reference.md); a test checks it against the functions
// the VM really has, both ways.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vesk
{

struct LuaReferenceEntry
{
    /// The function as the VM holds it, "table.member" ("o.set",
    /// "clock.internal.start"; methods too: "sequins.step", "sprocket.start").
    std::string_view name;
    /// How a script calls it, with argument names: "o.set(id, props)".
    std::string_view signature;
    /// One line: what it does, units and ranges.
    std::string_view doc;
};

/// The tables the reference covers, in the order of the reference page.
struct LuaReferenceSection
{
    std::string_view table; ///< "o", "clock", ..., "sprocket"
    std::string_view title;
    std::string_view intro;
};

std::span<const LuaReferenceEntry> luaReference() noexcept;
std::span<const LuaReferenceSection> luaReferenceSections() noexcept;

/// The entry of `name` ("o.set"), or null.
const LuaReferenceEntry* findLuaReference(std::string_view name) noexcept;

/// The reference's name for a global table: the second names of the core
/// modules ("MusicUtil", "S", "Lattice") map to their first; any other name
/// stays.
std::string_view canonicalLuaTable(std::string_view global) noexcept;

/// The section of table `table` (after canonicalLuaTable), or null.
const LuaReferenceSection* findLuaReferenceSection(std::string_view table) noexcept;

/// "signature — doc", as completion shows it.
std::string luaReferenceDetail(const LuaReferenceEntry& entry);

/// The reference page in Markdown.
std::string luaReferenceMarkdown();

} // namespace vesk
