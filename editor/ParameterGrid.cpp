/*
 * Lays out a square board of parameter tiles, tracks which tile the mouse is over, and paints
 * every tile with its name and value. Each tile maps to a parameter index through one of two fixed
 * tables, one for the loop page and one for the global page. `Source` supplies the page, the
 * names, the values and availability, and it takes selections. `setShown` and `update` recompute
 * `current` (the layout) and `hover`. `paint` only reads these, so it draws the state left by the
 * last `update`.
 */
#include "ParameterGrid.h"

#include "ParamIndex.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr int e = ParameterGrid::none;
using P = int;
namespace I = ParamIndex;

// Tile k of a table is the layout's tile k: row k / columns, column k % columns. Entries equal to
// `e` leave the tile empty.
constexpr P loopTiles[ParameterGrid::tileCount] = {I::volume,
                                                   I::pan,
                                                   I::rate,
                                                   I::loopStart,
                                                   I::loopLength,
                                                   I::fadeTime,
                                                   I::recordNew,
                                                   I::recordKeep,
                                                   I::reverbSend,
                                                   I::dawSync,
                                                   I::midiChannel,
                                                   I::recordMode,
                                                   I::tapeStop,
                                                   I::tapeBias,
                                                   I::tapeGain,
                                                   I::bassFreq,
                                                   I::bassBoost,
                                                   I::bassQ,
                                                   I::postLpf,
                                                   I::postLpfQ,
                                                   I::postHpf,
                                                   I::postHpfQ,
                                                   I::noteMode,
                                                   e,
                                                   I::noteAttack,
                                                   I::noteDecay,
                                                   I::noteSustain,
                                                   I::noteRelease,
                                                   I::noteStart,
                                                   e,
                                                   e,
                                                   e,
                                                   e,
                                                   e,
                                                   e,
                                                   e};

// Same row-major placement as loopTiles; a `none` slot is drawn as an empty, dimmed tile.
constexpr P globalTiles[ParameterGrid::tileCount] = {I::preset,
                                                     I::lengthMode,
                                                     I::lengthBpm,
                                                     I::globalLfo,
                                                     I::recordChain,
                                                     I::recordThreshold,
                                                     e,
                                                     I::input,
                                                     I::dry,
                                                     I::wet,
                                                     e,
                                                     e,
                                                     e,
                                                     I::reverbPredelay,
                                                     I::reverbInput,
                                                     I::reverbInLpf,
                                                     I::reverbInHpf,
                                                     I::reverbDamping,
                                                     I::reverbModFreq,
                                                     I::reverbModDepth,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e,
                                                     e};
} // namespace

int ParameterGrid::tileParam(bool loopPage, int tile) noexcept
{
    // Out-of-range tiles map to `none`, the same as empty slots, so callers need one check only.
    if (tile < 0 || tile >= tileCount)
        return none;
    return loopPage ? loopTiles[tile] : globalTiles[tile];
}

ParameterGrid::Layout ParameterGrid::layout(juce::Rectangle<int> bounds) noexcept
{
    Layout result;
    const float w = static_cast<float>(bounds.getWidth());
    const float h = static_cast<float>(bounds.getHeight());
    // Bounds of one pixel or less return the Layout as default-constructed.
    if (w <= 1.0f || h <= 1.0f)
        return result;
    // 28 pixels of margin all round; the board is square.
    const float a = std::max(0.0f, w - 56.0f);
    const float b = std::max(0.0f, h - 56.0f);
    const float s = std::max(1.0f, std::min(a, b));
    // The gap is 1.6% of the side, held between 3 and 10 px. With s = 244 it is 3.904.
    const float gap = std::clamp(0.016f * s, 3.0f, 10.0f);
    // Six tiles and five gaps fill the side: (244 − 19.52) / 6 ≈ 37.41 px per tile, so the board
    // is 244 px again.
    const float tile = std::max(1.0f, (s - 5.0f * gap) / 6.0f);
    const float board = 6.0f * tile + 5.0f * gap;
    // The board is centred in the area left inside the margins. In the example x = 28 + 172 − 122
    // = 78 and y = 28.
    const float x = static_cast<float>(bounds.getX()) + 28.0f + a / 2.0f - board / 2.0f;
    const float y = static_cast<float>(bounds.getY()) + 28.0f + b / 2.0f - board / 2.0f;
    // The panel extends 20 px past the board on every side; in the example it is (58, 8, 284,
    // 284).
    result.panel = {x - 20.0f, y - 20.0f, board + 40.0f, board + 40.0f};
    result.gap = gap;
    result.tileSide = tile;
    for (int k = 0; k < tileCount; ++k)
        result.tiles[static_cast<std::size_t>(k)] = {
            x + static_cast<float>(k % columns) * (tile + gap),
            y + static_cast<float>(k / columns) * (tile + gap), tile, tile};
    return result;
}

namespace
{
/// Greedy word wrap of `words` at `font` into lines no wider than `width`;
/// empty when a single word is wider.
juce::StringArray wrapWords(const juce::StringArray& words, const juce::Font& font, float width)
{
    juce::StringArray lines;
    juce::String line;
    for (const auto& word : words)
    {
        if (font.getStringWidthFloat(word) > width)
            return {};
        // Only a non-empty line can fail to take the next word, because a lone word was already
        // checked to fit. So no empty line is ever added.
        const juce::String joined = line.isEmpty() ? word : line + " " + word;
        if (font.getStringWidthFloat(joined) <= width)
        {
            line = joined;
            continue;
        }
        lines.add(line);
        line = word;
    }
    if (line.isNotEmpty())
        lines.add(line);
    return lines;
}
} // namespace

std::pair<juce::Rectangle<int>, juce::Rectangle<int>> ParameterGrid::labelBoxes(juce::Rectangle<float> tile) noexcept
{
    // Padding is 5 px at the top and bottom and 6 px at the sides. An odd leftover height goes to
    // the value box: a 37 px tile leaves 27, split into 13 and 14.
    const auto r = tile.toNearestInt();
    const int inner = std::max(0, r.getHeight() - 10);
    const int top = inner / 2;
    return {{r.getX() + 6, r.getY() + 5, std::max(0, r.getWidth() - 12), top},
            {r.getX() + 6, r.getY() + 5 + top, std::max(0, r.getWidth() - 12), inner - top}};
}

ParameterGrid::FittedLabel ParameterGrid::fitLabel(const juce::String& text, const juce::Font& font,
                                                   juce::Rectangle<float> box, int maxLines)
{
    juce::StringArray words;
    words.addTokens(text.trim(), " ", "");
    words.removeEmptyStrings();
    FittedLabel fitted;
    // A blank text or an empty box gives a FittedLabel with no lines, which drawFitted skips.
    if (words.isEmpty() || box.isEmpty())
        return fitted;
    constexpr float smallest = 6.0f;
    constexpr float lineSpacing = 1.1f;
    // The line limit grows from maxLines up to maxLines + 2. Within each limit the size steps down
    // by 0.5 from the font's height to 6. The first wrap that fits both the limit and the box
    // height is returned, so the size is preferred over fewer lines.
    for (int lines = std::max(1, maxLines); lines <= std::max(1, maxLines) + 2; ++lines)
    {
        for (float size = font.getHeight(); size >= smallest; size -= 0.5f)
        {
            const juce::Font at = font.withHeight(size);
            auto wrapped = wrapWords(words, at, box.getWidth());
            // An empty wrap means some word is wider than the box at this size. The height test
            // uses 1.1 × size per line, the same spacing drawFitted uses.
            if (wrapped.isEmpty() || wrapped.size() > lines ||
                static_cast<float>(wrapped.size()) * size * lineSpacing > box.getHeight())
                continue;
            fitted.lines = std::move(wrapped);
            fitted.fontSize = size;
            return fitted;
        }
    }
    // Nothing fits even at the smallest size: one word per line, smallest.
    fitted.lines = words;
    fitted.fontSize = smallest;
    return fitted;
}

ParameterGrid::ParameterGrid(Source gridSource) : source(std::move(gridSource)) {}

bool ParameterGrid::setShown(bool shouldShow, juce::Rectangle<int> bounds)
{
    // Returns whether the state changed. Showing computes the layout; hiding clears the hover.
    if (shouldShow == shown)
        return false;
    shown = shouldShow;
    if (shown)
        current = layout(bounds);
    else
        hover = none;
    return true;
}

bool ParameterGrid::update(juce::Rectangle<int> bounds, juce::Point<float> mouse)
{
    if (!shown)
        return false;
    // The layout is recomputed on every call, so the board follows resizes while it is shown.
    current = layout(bounds);
    int found = none;
    for (int k = 0; k < tileCount; ++k)
        if (current.tiles[static_cast<std::size_t>(k)].contains(mouse))
        {
            found = k;
            break;
        }
    // Changed when the hovered tile differs, or when the source reports that a selection took
    // effect.
    bool changed = found != hover;
    hover = found;
    if (hover != none)
    {
        const int param = tileParam(source.loopPage(), hover);
        // Asking only for an available parameter that is not already selected keeps repeated calls
        // over one tile from selecting it again.
        if (param != none && source.isAvailable(param) && param != source.selectedParam())
            changed = source.selectParam(param) || changed;
    }
    return changed;
}

void ParameterGrid::paint(juce::Graphics& g, const ThemePalette& palette,
                          const std::function<juce::Font(float)>& fontAt, float valueFontSize) const
{
    if (!shown || current.panel.isEmpty())
        return;
    g.setColour(palette.panel.withAlpha(0.6f));
    g.fillRoundedRectangle(current.panel, 14.0f);
    g.setColour(palette.outline.withAlpha(0.7f));
    g.drawRoundedRectangle(current.panel, 14.0f, 1.2f);

    const bool loopPage = source.loopPage();
    const int selected = source.selectedParam();
    // One size for every name and one for every value on the board: the
    // largest at which the longest still fits its tile.
    const juce::Font font = fontAt(valueFontSize);
    float nameSize = font.getHeight();
    float valueSize = font.getHeight();
    // First pass: the shared size is the smallest fitted size over all non-empty tiles, capped at
    // the height of the font at valueFontSize. Names are allowed two lines and values one.
    for (int k = 0; k < tileCount; ++k)
    {
        const int param = tileParam(loopPage, k);
        if (param == none)
            continue;
        const auto [nameBox, valueBox] = labelBoxes(current.tiles[static_cast<std::size_t>(k)]);
        nameSize = std::min(nameSize, fitLabel(source.name(param), font, nameBox.toFloat(), 2).fontSize);
        valueSize = std::min(valueSize, fitLabel(source.value(param), font, valueBox.toFloat(), 1).fontSize);
    }
    for (int k = 0; k < tileCount; ++k)
    {
        const auto tile = current.tiles[static_cast<std::size_t>(k)];
        const int param = tileParam(loopPage, k);
        const bool empty = param == none;
        const bool available = !empty && source.isAvailable(param);
        const bool isHover = k == hover;
        if (isHover)
        {
            g.setColour(palette.text.withAlpha(0.15f));
            g.fillRoundedRectangle(tile.expanded(5.0f), 11.5f);
        }
        g.setColour(palette.background.withAlpha(0.98f));
        g.fillRoundedRectangle(tile, 10.0f);
        // Outline alpha is 0.22 for empty tiles, 0.85 for available ones and 0.35 for the rest. A
        // hovered tile then overrides this, and failing that the selected one does.
        const float a = empty ? 0.22f : (available ? 0.85f : 0.35f);
        float width = 1.0f;
        float alpha = a;
        if (isHover)
        {
            width = 2.7f;
            alpha = 1.0f;
        }
        else if (!empty && param == selected)
        {
            width = 2.1f;
            alpha = std::max(0.95f, a);
        }
        g.setColour(palette.text.withAlpha(alpha));
        g.drawRoundedRectangle(tile, 10.0f, width);
        if (empty)
            continue;

        const auto [nameBox, valueBox] = labelBoxes(tile);
        if (!available)
            g.setColour(palette.muted.withAlpha(0.7f));
        else
            g.setColour(palette.text.withAlpha(isHover ? 1.0f : 0.92f));
        const auto drawFitted = [&](const juce::String& text, juce::Rectangle<int> box, float size, int maxLines,
                                    juce::Justification placement)
        {
            // Fitting again from the shared size can only keep it or go smaller, so every tile
            // uses at most the board-wide size.
            const FittedLabel fitted = fitLabel(text, font.withHeight(size), box.toFloat(), maxLines);
            if (fitted.lines.isEmpty())
                return;
            g.setFont(font.withHeight(fitted.fontSize));
            const float lineHeight = fitted.fontSize * 1.1f;
            const float height = lineHeight * static_cast<float>(fitted.lines.size());
            float y = static_cast<float>(box.getY());
            // centredTop matches neither branch, so the text starts at the box top. Each line
            // fills the box width and is centred within it.
            if (placement == juce::Justification::centredBottom)
                y = static_cast<float>(box.getBottom()) - height;
            else if (placement == juce::Justification::centred)
                y += (static_cast<float>(box.getHeight()) - height) / 2.0f;
            for (const auto& line : fitted.lines)
            {
                g.drawText(line, juce::Rectangle<float>(static_cast<float>(box.getX()), y,
                                                        static_cast<float>(box.getWidth()), lineHeight),
                           juce::Justification::centred, false);
                y += lineHeight;
            }
        };
        // The name sits low in the top half, the value high in the bottom
        // half, so a two-line name and its value read as one label.
        drawFitted(source.name(param), nameBox, nameSize, 2, juce::Justification::centredBottom);
        drawFitted(source.value(param), valueBox, valueSize, 1, juce::Justification::centredTop);
    }
}

} // namespace vesk
