/*
 * Draws the keybinding help as a fading panel over the field. layout derives the panel, close box
 * and nominal text sizes from the window bounds and the scale f. layoutText fits the rows into the
 * panel by measuring every row once at a reference size, and paint uses both. Visibility is alpha:
 * advance moves it toward targetAlpha by fadeStep per call, and startupStep sets the target. close
 * drops both to zero and calls the save callback given to the constructor. takeMouseDown swallows
 * clicks while the panel is visible.
 */
#include "HelpOverlay.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

// Rows are drawn in this order; layoutText and paint walk all rowCount entries.
const HelpOverlay::Row HelpOverlay::rows[HelpOverlay::rowCount] = {
    {"N", "create new loop"},
    {"CLICK+DRAG O", "select loop and set pan/volume"},
    {"CLICK O AGAIN", "select the loop beneath it"},
    {"CLICK PERIMETER O", "jump cut on selected loop"},
    {"DBL-CLICK OUTSIDE O", "clear loop selection"},
    {"CLICK+DRAG OUTSIDE O", "adjust selected parameter"},
    {"LEFT / RIGHT", "select parameter"},
    {"UP / DOWN", "adjust selected parameter"},
    {"CTRL (HOLD)", "show every parameter of the page"},
    {"P / SPACE", "toggle play"},
    {"R", "toggle record"},
    {"TOP TAPE CONTROLS", "rewind, stop, play, fast forward, record"},
    {"Z", "hold to save loop setup as preset"},
    {"I / O", "hold to load / save session archive (.zip)"},
    {"DELETE / BACKSPACE", "hold to delete selected loop"},
    {"X", "hold to clear selected loop audio"},
    {"C / V", "copy selected loop / paste duplicate"},
    {"F1..F12", "select loop 1..12"},
    {"0..7", "cut to 0/8..7/8 (selected or all loops)"},
    {"L", "toggle LFO on selected parameter"},
    {"Q / A / W / S", "raise / lower LFO min / max"},
    {"DROP AUDIO FILE", "load it into the selected loop"},
    {"T", "next colour theme"},
    {"H", "show / hide this help"},
};

// The callback may be empty; close checks it before calling.
HelpOverlay::HelpOverlay(std::function<void()> save) : saveClosed(std::move(save)) {}

HelpOverlay::Geometry HelpOverlay::layout(juce::Rectangle<int> bounds, float f,
                                          float textScale) noexcept
{
    Geometry geometry;
    const float x = static_cast<float>(bounds.getX());
    const float y = static_cast<float>(bounds.getY());
    const float w = static_cast<float>(bounds.getWidth());
    const float h = static_cast<float>(bounds.getHeight());
    // The panel leaves a margin of the field round it, in proportion to the
    // window, so a small window keeps room for every row.
    const float marginX = std::max(8.0f, 40.0f * f);
    const float marginY = std::max(8.0f, 50.0f * f);
    geometry.panel = {x + marginX, y + marginY, std::max(0.0f, w - 2.0f * marginX),
                      std::max(0.0f, h - 2.0f * marginY)};
    // The close box is 24f square (at least 16), inset at least 12 from the panel's top-right
    // corner.
    const float side = std::max(16.0f, 24.0f * f);
    const float margin = std::max(12.0f, 10.0f * f);
    geometry.closeBox = {geometry.panel.getRight() - margin - side, geometry.panel.getY() + margin, side,
                         side};
    // Text grows with a large window too (the rows shrink again to fit).
    const float m = std::clamp(f, 0.72f, 2.0f);
    const auto s = [textScale](float nominal) { return std::max(10.0f, nominal * textScale); };
    geometry.titleSize = std::max(9.0f, s(30.0f) * m);
    geometry.subtitleSize = std::max(9.0f, s(20.0f) * m);
    geometry.rowFontSize = std::max(9.0f, s(24.0f) * m);
    geometry.rowHeight = std::max(16, static_cast<int>(std::lround(26.0f * m)));
    return geometry;
}

HelpOverlay::TextLayout HelpOverlay::layoutText(const Geometry& geometry,
                                                const std::function<juce::Font(float)>& fontAt)
{
    TextLayout text;
    const auto panel = geometry.panel;
    const float x0 = panel.getX() + 18.0f;
    const float w0 = std::max(0.0f, panel.getWidth() - 36.0f);
    // The close box shares the title's band: the title stays clear of it.
    const float top = panel.getY() + 12.0f;
    const float bottom = panel.getBottom() - 12.0f;
    text.titleTop = top;
    // Each text line is 1.3 times its font size tall.
    text.titleHeight = geometry.titleSize * 1.3f;
    text.subtitleTop = text.titleTop + text.titleHeight;
    text.subtitleHeight = geometry.subtitleSize * 1.3f;
    const float gap = std::max(2.0f, geometry.subtitleSize * 0.5f);
    text.rowsTop = text.subtitleTop + text.subtitleHeight + gap;
    const float available = std::max(0.0f, bottom - text.rowsTop);
    // Rows shrink so all of them fit between rowsTop and the bottom: 400 pixels over 24 rows gives
    // 16.67 instead of 26.
    text.rowHeight = std::min(static_cast<float>(geometry.rowHeight), available / static_cast<float>(rowCount));

    // Widths scale with the font size: measure once at a reference size.
    constexpr float reference = 100.0f;
    // fontAt gives the font at a size; widths are taken as proportional to it.
    const juce::Font measure = fontAt(reference);
    float widestKey = 0.0f, widestDescription = 0.0f;
    for (const Row& row : rows)
    {
        widestKey = std::max(widestKey, measure.getStringWidthFloat(row.keys));
        widestDescription = std::max(widestDescription, measure.getStringWidthFloat(row.description));
    }
    const float between = std::max(8.0f, 0.8f * geometry.rowFontSize);
    // The font size at which the widest key, the widest description and the gap fill the width.
    // Widths of 500 and 1500 at size 100 with 600 pixels to spare give 30.
    const float widthFit =
        widestKey + widestDescription > 0.0f
            ? std::max(0.0f, w0 - between) / ((widestKey + widestDescription) / reference)
            : geometry.rowFontSize;
    // The smallest of the nominal size, 80 percent of a row and the width fit; at least 1.
    text.rowFontSize = std::max(1.0f, std::min({geometry.rowFontSize, 0.8f * text.rowHeight, widthFit}));
    // A little slack per column: glyph sizes are not exactly linear.
    const float keyWidth = widestKey / reference * text.rowFontSize + 2.0f;
    const float descriptionWidth = widestDescription / reference * text.rowFontSize + 2.0f;
    // The key and description columns are centred together in the panel.
    const float left = x0 + std::max(0.0f, (w0 - keyWidth - between - descriptionWidth) / 2.0f);
    text.keyColumn = {left, text.rowsTop, keyWidth, text.rowHeight};
    text.descriptionColumn = {left + keyWidth + between, text.rowsTop, descriptionWidth, text.rowHeight};
    return text;
}

void HelpOverlay::close()
{
    // Closing skips the fade: the panel disappears at once.
    alpha = 0.0f;
    targetAlpha = 0.0f;
    if (saveClosed)
        saveClosed();
}

void HelpOverlay::startupStep(bool showOnStartup, bool controlsHidden) noexcept
{
    // Hidden controls force the help off at once. Otherwise only the target rises, and advance
    // fades alpha in; with showOnStartup false nothing changes.
    if (controlsHidden)
        alpha = targetAlpha = 0.0f;
    else if (showOnStartup)
        targetAlpha = 1.0f;
}

bool HelpOverlay::advance(bool controlsHidden) noexcept
{
    if (controlsHidden)
        alpha = targetAlpha = 0.0f;
    // Exact equality holds because each step is clamped onto the target. True means alpha moved
    // and a repaint is due.
    if (alpha == targetAlpha)
        return false;
    alpha = alpha < targetAlpha ? std::min(targetAlpha, alpha + fadeStep)
                                : std::max(targetAlpha, alpha - fadeStep);
    return true;
}

bool HelpOverlay::takeMouseDown(juce::Point<float> position, const Geometry& geometry,
                                bool controlsHidden)
{
    if (!isVisible(controlsHidden))
        return false;
    // A click on the close box or outside the panel closes it. A click inside is still reported as
    // taken, so it does not reach the field.
    if (geometry.closeBox.contains(position) || !geometry.panel.contains(position))
        close();
    return true;
}

void HelpOverlay::paint(juce::Graphics& g, const Geometry& geometry, const ThemePalette& palette,
                        const std::function<juce::Font(float)>& fontAt, const juce::Path& closeIcon,
                        float closeTextSize) const
{
    // A near-zero alpha or an empty panel draws nothing.
    if (alpha <= 0.001f || geometry.panel.isEmpty())
        return;
    const auto panel = geometry.panel;
    g.setColour(palette.panel.withAlpha(alpha));
    g.fillRoundedRectangle(panel, 12.0f);
    g.setColour(palette.outline.withAlpha(alpha));
    g.drawRoundedRectangle(panel, 12.0f, 1.0f);

    const auto box = geometry.closeBox;
    g.setColour(palette.text.withAlpha(0.14f * alpha));
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(palette.text.withAlpha(0.55f * alpha));
    g.drawRoundedRectangle(box, 6.0f, 1.0f);
    g.setColour(palette.text.withAlpha(alpha));
    if (!closeIcon.isEmpty())
    {
        // The icon lives in the unit square: a stroke of 1/12 of it matches
        // the feather set's 2-in-24 line width.
        juce::Path stroked;
        juce::PathStrokeType(0.083f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(stroked, closeIcon);
        // The icon is inset by 14 percent of the box width on every side.
        const auto inner = box.reduced(box.getWidth() * 0.14f);
        // Scaling to fit keeps the icon's proportions.
        stroked.applyTransform(stroked.getTransformToScaleToFit(inner, true));
        g.fillPath(stroked);
    }
    else
    {
        // An empty icon, such as one whose file failed to load, falls back to a drawn "X".
        g.setFont(fontAt(closeTextSize));
        g.drawText("X", box, juce::Justification::centred, false);
    }

    const TextLayout text = layoutText(geometry, fontAt);
    const auto titleBand = [&](float lineTop, float height)
    {
        // Centred, clear of the close box on the right (and as far on the left).
        const float inset = std::max(18.0f, panel.getRight() - box.getX() + 4.0f);
        return juce::Rectangle<float>(panel.getX() + inset, lineTop, std::max(0.0f, panel.getWidth() - 2.0f * inset),
                                      height);
    };
    g.setColour(palette.muted.withAlpha(alpha));
    g.setFont(fontAt(geometry.titleSize));
    // A single line that may be squeezed to 80 percent width before it is cut off.
    g.drawFittedText("Keybindings", titleBand(text.titleTop, text.titleHeight).toNearestInt(),
                     juce::Justification::centred, 1, 0.8f);
    g.setFont(fontAt(geometry.subtitleSize));
    g.drawFittedText("Press 'H', click outside, or click X to close",
                     titleBand(text.subtitleTop, text.subtitleHeight).toNearestInt(), juce::Justification::centred,
                     1, 0.8f);

    g.setFont(fontAt(text.rowFontSize));
    for (int i = 0; i < rowCount; ++i)
    {
        // Row i sits i row heights below rowsTop in both columns.
        const float shift = static_cast<float>(i) * text.rowHeight;
        g.setColour(palette.text.withAlpha(alpha));
        // Keys are right-aligned against the gap and descriptions left-aligned after it, so the
        // two columns meet in the middle.
        g.drawText(rows[i].keys, text.keyColumn.translated(0.0f, shift), juce::Justification::centredRight, false);
        g.setColour(palette.muted.withAlpha(alpha));
        g.drawText(rows[i].description, text.descriptionColumn.translated(0.0f, shift),
                   juce::Justification::centredLeft, false);
    }
}

} // namespace vesk
