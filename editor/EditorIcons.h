// The header's icons and the editor's typeface. Seven icons are the feather
// set's SVG files embedded at build time; sun, moon, terminal and grid are
// built in as path data of the same set. Every icon is normalised into the
// unit square; a missing or broken one stays empty (and is logged).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace vesk
{

enum class EditorIcon
{
    sun,
    moon,
    smile,
    terminal,
    grid,
    play,
    square,
    fastForward,
    rewind,
    circle,
    x,
};
inline constexpr std::size_t editorIconCount = 11;

/// The eleven icon paths, each in the unit square (or empty).
class EditorIcons final
{
public:
    /// Builds every icon from the embedded files and built-in path data.
    /// Message thread; logs "[theme] ..." lines for each failure.
    EditorIcons();

    const juce::Path& operator[](EditorIcon icon) const noexcept
    {
        return paths[static_cast<std::size_t>(icon)];
    }

private:
    std::array<juce::Path, editorIconCount> paths;
};

/// The embedded SVG `fileName` (e.g. "play.svg") as a path in the unit
/// square; empty, with the matching "[theme] ..." line logged, when the
/// resource is missing or empty, not XML, not a drawable, or has no outline.
/// Message thread.
juce::Path loadSvgIcon(const char* fileName);

/// Translates the path's bounds to the origin and scales them by 1 / width
/// and 1 / height into the unit square; a path without width or height
/// becomes empty. Any thread.
juce::Path normaliseToUnitSquare(juce::Path path);

/// The built-in icon `icon` (sun, moon, terminal or grid; empty for the
/// others): stroked (width 2, curved joints, rounded ends) in its 24-unit box,
/// then normalised. Message thread (logs a parse failure).
juce::Path builtInIcon(EditorIcon icon);

/// The embedded "Poppins-Regular.ttf" as a typeface; null when it is missing
/// or cannot be read. Message thread.
juce::Typeface::Ptr loadEditorTypeface();

} // namespace vesk
