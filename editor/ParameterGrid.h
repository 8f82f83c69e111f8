// The parameter grid: a 6 x 6 board of parameter tiles over the loop field,
// shown exactly while Ctrl is held. Moving the mouse over a tile selects its
// parameter for the arrow keys and the outside drag; every tile shows its
// parameter's whole name (on two lines, smaller, when it must) and current
// value. Message thread only.
#pragma once

#include "ThemePalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <utility>

namespace vesk
{

class ParameterGrid final
{
public:
    static constexpr int columns = 6;
    static constexpr int tileCount = 36;
    /// An empty tile.
    static constexpr int none = -1;

    /// The ParamIndex of tile k on the loop page or the global page (none
    /// for an empty tile). Any thread; pure.
    static int tileParam(bool loopPage, int tile) noexcept;

    /// Board, panel and tiles for an editor of `bounds` (all empty when it
    /// is 1 pixel or less in either direction). Any thread; pure.
    struct Layout
    {
        juce::Rectangle<float> panel;
        std::array<juce::Rectangle<float>, tileCount> tiles{};
        float gap = 0.0f;
        float tileSide = 0.0f;
    };
    static Layout layout(juce::Rectangle<int> bounds) noexcept;

    /// What the grid reads from the parameter strip.
    struct Source
    {
        std::function<bool()> loopPage;
        std::function<int()> selectedParam;
        std::function<bool(int)> isAvailable;
        /// Selects a parameter; true when the selection changed.
        std::function<bool(int)> selectParam;
        std::function<juce::String(int)> name;
        std::function<juce::String(int)> value;
    };

    /// A label broken into lines (at spaces) and the font size that makes
    /// every line fit its box: at most `maxLines` lines at the nominal size
    /// or smaller, never cut.
    struct FittedLabel
    {
        juce::StringArray lines;
        float fontSize = 0.0f;
    };
    /// The largest size up to `font`'s own height (down to 6 px, then more
    /// lines) at which `text` fits `box`. Any thread.
    static FittedLabel fitLabel(const juce::String& text, const juce::Font& font, juce::Rectangle<float> box,
                                int maxLines);

    /// A tile's name box (its top half, inset) and value box (the rest).
    static std::pair<juce::Rectangle<int>, juce::Rectangle<int>> labelBoxes(juce::Rectangle<float> tile) noexcept;

    explicit ParameterGrid(Source source);

    /// Shows or hides the grid; true when that changed (the editor
    /// repaints). Showing lays it out; hiding clears the hover.
    bool setShown(bool shouldShow, juce::Rectangle<int> bounds);
    /// While shown: lays out again and updates the hover from the mouse
    /// position; true when the editor should repaint.
    bool update(juce::Rectangle<int> bounds, juce::Point<float> mouse);

    bool isShown() const noexcept { return shown; }
    int getHoverTile() const noexcept { return hover; }
    const Layout& getLayout() const noexcept { return current; }

    void paint(juce::Graphics& g, const ThemePalette& palette,
               const std::function<juce::Font(float)>& fontAt, float valueFontSize) const;

private:
    Source source;
    bool shown = false;
    int hover = none;
    Layout current;
};

} // namespace vesk
