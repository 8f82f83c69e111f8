// The help overlay: a panel over the loop field that lists the window's
// mouse gestures and keys, every one of them at every window size (the rows
// and their font shrink to fit the panel; nothing is cut off). It fades in on the first opening of the window
// (while the editor settings ask for it) and on "H", and closes on "H", on
// its close box, or on a click outside the panel; while visible it takes
// every click on the loop field and the header. Message thread only.
#pragma once

#include "ThemePalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk
{

class HelpOverlay final
{
public:
    /// The fade moves the alpha by this much per 60 Hz tick.
    static constexpr float fadeStep = 0.08f;

    struct Row
    {
        const char* keys;
        const char* description;
    };
    static constexpr int rowCount = 24;
    static const Row rows[rowCount];

    /// Where the overlay's parts go in an editor of `bounds` at the final
    /// scale `finalScale` with the text scale `textScale`.
    struct Geometry
    {
        juce::Rectangle<float> panel;
        juce::Rectangle<float> closeBox;
        float titleSize = 10.0f;
        float subtitleSize = 10.0f;
        float rowFontSize = 10.0f;
        int rowHeight = 16;
    };
    static Geometry layout(juce::Rectangle<int> bounds, float finalScale, float textScale) noexcept;

    /// Where the text goes: the title and subtitle lines, then every row at
    /// one height and one font size chosen so that all rows fit the panel's
    /// height and the widest key and description fit its width side by side.
    struct TextLayout
    {
        float titleTop = 0.0f, titleHeight = 0.0f;
        float subtitleTop = 0.0f, subtitleHeight = 0.0f;
        float rowsTop = 0.0f, rowHeight = 0.0f, rowFontSize = 0.0f;
        juce::Rectangle<float> keyColumn;         ///< of the first row; keys right-aligned
        juce::Rectangle<float> descriptionColumn; ///< of the first row; left-aligned
    };
    /// `fontAt(size)` gives the typeface the rows are drawn in.
    static TextLayout layoutText(const Geometry& geometry,
                                 const std::function<juce::Font(float)>& fontAt);

    /// `saveClosed` stores show-help-on-startup = false (every way of
    /// closing does it).
    explicit HelpOverlay(std::function<void()> saveClosed);

    /// Fades in from the current alpha.
    void show() noexcept { targetAlpha = 1.0f; }
    /// Hides at once, saves the setting.
    void close();
    /// Controls shown, and alpha above 0.001 or target above 0.5.
    bool isVisible(bool controlsHidden) const noexcept
    {
        return !controlsHidden && (alpha > 0.001f || targetAlpha > 0.5f);
    }
    /// The 500 ms startup step: fades in when the setting asks for it.
    void startupStep(bool showOnStartup, bool controlsHidden) noexcept;
    /// One tick of the fade; true while it moved (the editor repaints).
    bool advance(bool controlsHidden) noexcept;

    float getAlpha() const noexcept { return alpha; }
    float getTargetAlpha() const noexcept { return targetAlpha; }

    /// The loop field's and header's mouse-down filter while visible: a
    /// press on the close box or outside the panel closes the help; every
    /// press is consumed. False (not consumed) while hidden.
    bool takeMouseDown(juce::Point<float> position, const Geometry& geometry, bool controlsHidden);

    /// Draws the panel, close box, title, subtitle and every row.
    /// `fontAt(size)` gives the editor's typeface at a size.
    void paint(juce::Graphics& g, const Geometry& geometry, const ThemePalette& palette,
               const std::function<juce::Font(float)>& fontAt, const juce::Path& closeIcon,
               float closeTextSize) const;

private:
    std::function<void()> saveClosed;
    float alpha = 0.0f;
    float targetAlpha = 0.0f;
};

} // namespace vesk
