#include "HelpOverlay.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

const HelpOverlay::Row HelpOverlay::rows[HelpOverlay::rowCount] = {
    {"N", "create new loop"},
    {"CLICK+DRAG O", "select loop and set pan/volume"},
    {"CLICK PERIMETER O", "jump cut on selected loop"},
    {"DBL-CLICK OUTSIDE O", "clear loop selection"},
    {"CLICK+DRAG OUTSIDE O", "adjust selected parameter"},
    {"LEFT / RIGHT / UP / DOWN", "select parameter + adjust"},
    {"P / R", "toggle play / record"},
    {"TOP TAPE CONTROLS", "mouse: rw, stop, play, ff, rec (stop while stopped = 0)"},
    {"Z", "hold to save loop setup as preset"},
    {"I / O", "hold to load / save session archive (.zip)"},
    {"DELETE / BACKSPACE", "hold to delete selected loop"},
    {"X", "hold to clear selected loop audio"},
    {"C / V", "copy selected loop / paste duplicate"},
    {"F1..F12", "select loop 1..12"},
    {"0..7", "cut: 0/8..7/8 (selected/all)"},
    {"L", "toggle LFO on selected parameter"},
    {"Q / A / W / S", "increase / decrease LFO min/max"},
};

HelpOverlay::HelpOverlay(std::function<void()> save) : saveClosed(std::move(save)) {}

HelpOverlay::Geometry HelpOverlay::layout(juce::Rectangle<int> bounds, float f,
                                          float textScale) noexcept
{
    Geometry geometry;
    const float x = static_cast<float>(bounds.getX());
    const float y = static_cast<float>(bounds.getY());
    const float w = static_cast<float>(bounds.getWidth());
    const float h = static_cast<float>(bounds.getHeight());
    // 80 pixels of the field stay visible left and right, 120 above and below.
    geometry.panel = {x + 80.0f, y + 120.0f, std::max(0.0f, w - 160.0f),
                      std::max(0.0f, h - 240.0f)};
    const float side = std::max(16.0f, 24.0f * f);
    const float margin = std::max(8.0f, 10.0f * f);
    const float left = x + (w > 160.0f ? w - 80.0f : 80.0f) - margin - side;
    geometry.closeBox = {left, y + 120.0f + margin, side, side};
    const float m = std::clamp(f, 0.72f, 1.0f);
    const auto s = [textScale](float nominal) { return std::max(10.0f, nominal * textScale); };
    geometry.titleSize = std::max(9.0f, s(30.0f) * m);
    geometry.subtitleSize = std::max(9.0f, s(20.0f) * m);
    geometry.rowFontSize = std::max(9.0f, s(24.0f) * m);
    geometry.rowHeight = std::max(16, static_cast<int>(std::lround(26.0f * m)));
    return geometry;
}

void HelpOverlay::close()
{
    alpha = 0.0f;
    targetAlpha = 0.0f;
    if (saveClosed)
        saveClosed();
}

void HelpOverlay::startupStep(bool showOnStartup, bool controlsHidden) noexcept
{
    if (controlsHidden)
        alpha = targetAlpha = 0.0f;
    else if (showOnStartup)
        targetAlpha = 1.0f;
}

bool HelpOverlay::advance(bool controlsHidden) noexcept
{
    if (controlsHidden)
        alpha = targetAlpha = 0.0f;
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
    if (geometry.closeBox.contains(position) || !geometry.panel.contains(position))
        close();
    return true;
}

void HelpOverlay::paint(juce::Graphics& g, const Geometry& geometry, const ThemePalette& palette,
                        const std::function<juce::Font(float)>& fontAt, const juce::Path& closeIcon,
                        float closeTextSize) const
{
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
        const auto inner = box.reduced(box.getWidth() * 0.14f);
        stroked.applyTransform(stroked.getTransformToScaleToFit(inner, true));
        g.fillPath(stroked);
    }
    else
    {
        g.setFont(fontAt(closeTextSize));
        g.drawText("X", box, juce::Justification::centred, false);
    }

    const float x0 = panel.getX() + 18.0f;
    const float w0 = std::max(0.0f, panel.getWidth() - 36.0f);
    float free = std::max(0.0f, panel.getHeight() - 32.0f);
    float top = panel.getY() + 16.0f;
    g.setColour(palette.muted.withAlpha(alpha));
    const auto line = [&](const char* text, float size)
    {
        const float height = std::min(30.0f, free);
        g.setFont(fontAt(size));
        g.drawText(text, juce::Rectangle<float>(x0, top, w0, height),
                   juce::Justification::centredTop, false);
        top += height;
        free -= height;
    };
    line("Keybindings", geometry.titleSize);
    line("Press 'H', click outside, or click X to close", geometry.subtitleSize);
    const float gap = std::min(10.0f, free);
    top += gap;
    free -= gap;

    const float r = static_cast<float>(geometry.rowHeight);
    g.setFont(fontAt(geometry.rowFontSize));
    for (const Row& row : rows)
    {
        if (free < r)
            break;
        const float inner = std::max(0.0f, r - 2.0f);
        g.setColour(palette.text.withAlpha(alpha));
        g.drawText(row.keys,
                   juce::Rectangle<float>(x0 - 10.0f, top + 1.0f, std::min(w0, w0 / 2.0f), inner),
                   juce::Justification::centredRight, false);
        g.setColour(palette.muted.withAlpha(alpha));
        g.drawText(row.description,
                   juce::Rectangle<float>(x0 + w0 / 2.0f + 2.0f, top + 1.0f,
                                          std::max(0.0f, w0 - w0 / 2.0f - 24.0f), inner),
                   juce::Justification::centredLeft, false);
        top += r;
        free -= r;
    }
}

} // namespace vesk
