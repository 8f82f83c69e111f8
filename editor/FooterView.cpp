/*
 * Lays out and paints the footer. footerColumns splits its band into three columns.
 * paintFooterWaveform reduces the loop's overview points to one peak per pixel column with
 * waveformColumnPeaks, then draws the bars, window markers, the recorded-range hairline and the
 * play heads, and returns where they landed. paintFooterReadout stacks read-out lines upward from
 * the bottom of a column.
 */
#include "FooterView.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr int rowHeight = 24;
constexpr int pointCount = static_cast<int>(FooterWaveformData::pointCount);
} // namespace

FooterColumns footerColumns(juce::Rectangle<int> local) noexcept
{
    // A window shorter than footerHeight gives the footer its whole height.
    const int h = std::min(local.getHeight(), footerHeight);
    const int top = local.getY() + local.getHeight() - h;
    const int l = std::max(0, local.getWidth() - 16);
    const juce::Rectangle<int> inner(local.getX() + 8, top + 4, l, std::max(0, h - 8));
    // A width of 316 gives l 300 and three columns of 100; a width of 317 gives l 301, and the
    // middle column takes 101.
    const int third = l / 3;
    FooterColumns columns;
    columns.left = inner.withWidth(third);
    columns.right = inner.withX(inner.getRight() - third).withWidth(third);
    columns.middle = inner.withX(inner.getX() + third).withWidth(std::max(0, l - 2 * third));
    return columns;
}

juce::String footerPageTitle(std::optional<int> loopNumber)
{
    return loopNumber ? "LOOP " + juce::String(*loopNumber) : juce::String("GLOBAL");
}

std::vector<float> waveformColumnPeaks(const FooterWaveformData& data, int columns)
{
    // Zero or negative columns give an empty vector, and the loop does not run.
    std::vector<float> peaks(static_cast<std::size_t>(std::max(0, columns)), 0.0f);
    for (int i = 0; i < columns; ++i)
    {
        // The 64-bit product avoids overflow. With more columns than points the ranges would be
        // empty, so from is capped and to is at least from + 1. With 512 points and 1024 columns,
        // column 1 reads point 0 alone.
        const int from = std::min(
            pointCount - 1, static_cast<int>(static_cast<long long>(i) * pointCount / columns));
        const int to =
            std::clamp(static_cast<int>(static_cast<long long>(i + 1) * pointCount / columns),
                       from + 1, pointCount);
        float peak = 0.0f;
        for (int k = from; k < to; ++k)
            peak = std::max(peak, std::abs(data.points[static_cast<std::size_t>(k)]));
        // Clamping keeps a sample above full scale inside the band.
        peaks[static_cast<std::size_t>(i)] = std::clamp(peak, 0.0f, 1.0f);
    }
    return peaks;
}

FooterWaveformGeometry paintFooterWaveform(juce::Graphics& g, juce::Rectangle<int> column,
                                           const FooterWaveformView& view,
                                           const ThemePalette& palette)
{
    if (view.data == nullptr)
        return {};
    // Ten pixels of margin on each side; each remaining pixel is one bar.
    const int n = std::max(0, column.getWidth() - 20);
    if (n < 16)
        return {};
    const int inner = std::max(0, column.getHeight() - 12);
    if (inner < 35)
        return {};
    // Because inner is at least 35 here, the band height works out to 20.
    const int b = std::min(std::min(inner, 43), 20);
    if (b < 2)
        return {};
    // The band sits low in the column. A column 100 high gives inner 88 and a band top at y + 51,
    // so the middle is y + 61 and halfHeight is 9.
    const float bandTop = static_cast<float>(column.getY() + inner - std::min(inner, 43) + 6);
    const float middle = bandTop + static_cast<float>(b) / 2.0f;
    const float halfHeight = std::max(1.0f, static_cast<float>(b) / 2.0f - 1.0f);
    const float x0 = static_cast<float>(column.getX() + 10);

    g.setColour(palette.text);
    const std::vector<float> peaks = waveformColumnPeaks(*view.data, n);
    for (int i = 0; i < n; ++i)
    {
        // A peak of 1 gives a bar of 2 × halfHeight, 18 pixels in that example, centred on the
        // middle line.
        const float height = 2.0f * peaks[static_cast<std::size_t>(i)] * halfHeight;
        g.fillRect(x0 + static_cast<float>(i) - 1.5f, middle - height / 2.0f, 1.0f, height);
    }

    const float y0 = bandTop + static_cast<float>(b) + 4.0f;
    // Spanning n - 1 puts fraction 1 exactly on the last bar.
    const float span = static_cast<float>(n - 1);
    const float start = std::clamp(view.data->windowStartFraction, 0.0f, 1.0f);
    const float end = std::clamp(view.data->windowEndFraction, 0.0f, 1.0f);
    const float xs = x0 + start * span;
    // An end within 1e-4 of 1 snaps to the last bar, so float rounding does not leave the marker
    // short.
    const float xe = end >= 0.9999f ? x0 + span : x0 + end * span;
    g.fillRect(xs - 1.5f, y0, 3.0f, 2.0f);
    g.fillRect(xe - 1.5f, y0, 3.0f, 2.0f);
    // The recorded range, where it reaches past the window (a take trimmed
    // to part of itself): a hairline under the bars.
    const float recordedStart = std::clamp(view.data->recordedStartFraction, 0.0f, 1.0f);
    const float recordedEnd = std::clamp(view.data->recordedEndFraction, 0.0f, 1.0f);
    // The hairline is drawn only when the recorded range is non-empty and differs from the window
    // by more than 1e-4 at either end.
    if (recordedEnd > recordedStart && (std::abs(recordedStart - start) > 1e-4f || std::abs(recordedEnd - end) > 1e-4f))
    {
        g.setColour(palette.muted);
        g.fillRect(x0 + recordedStart * span - 1.5f, y0 - 2.0f, (recordedEnd - recordedStart) * span, 1.0f);
        g.setColour(palette.text);
    }

    // A head's phase in [0, 1] maps between the two window markers. Coinciding markers put every
    // head on them, and the min/max clamp also covers an end marker left of the start.
    const auto headX = [&](const HeadInfo& head)
    {
        if (std::abs(xe - xs) <= 1e-6f)
            return xs;
        const float x = xs + static_cast<float>(std::clamp(head.phase, 0.0, 1.0)) * (xe - xs);
        return std::clamp(x, std::min(xs, xe), std::max(xs, xe));
    };
    // Kind 1 heads are drawn first as faint dots, then kind 2 triangles, then kind 0 dots on top.
    g.setColour(palette.text.withAlpha(0.45f));
    for (const HeadInfo& head : view.heads)
        if (head.kind == 1)
            g.fillEllipse(headX(head) - 1.75f, y0, 3.5f, 3.5f);
    for (const HeadInfo& head : view.heads)
    {
        if (head.kind != 2)
            continue;
        const float x = headX(head);
        // The triangle points right for a non-negative rate and left for a negative one.
        const float direction = head.rate >= 0.0 ? 1.0f : -1.0f;
        // Gain is clamped to [0.1, 1] so a silent head stays visible; a fading one is dimmed to 60
        // percent of that.
        float alpha = static_cast<float>(std::clamp(head.gain, 0.1, 1.0));
        if (head.fadingOut)
            alpha *= 0.6f;
        juce::Path triangle;
        const float top = y0 + 8.0f;
        triangle.addTriangle(x + 2.1f * direction, top + 1.75f, x - 1.4f * direction, top,
                             x - 1.4f * direction, top + 3.5f);
        g.setColour(palette.text.withAlpha(alpha));
        g.fillPath(triangle);
    }
    g.setColour(palette.text);
    for (const HeadInfo& head : view.heads)
        if (head.kind == 0)
            g.fillEllipse(headX(head) - 2.5f, y0, 5.0f, 5.0f);
    // Fields in order: column count, the two marker centres, then the first and last bar's x.
    return {n, xs, xe, x0 - 1.5f, x0 + span - 1.5f};
}

void paintFooterReadout(juce::Graphics& g, juce::Rectangle<int> column, const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines(text);
    int bottom = column.getBottom();
    // Walking from the last line upward puts it at the column's bottom. Lines that do not fit are
    // drawn above the column's top.
    for (int i = lines.size() - 1; i >= 0; --i)
    {
        g.drawText(
            lines[i],
            juce::Rectangle<int>(column.getX(), bottom - rowHeight, column.getWidth(), rowHeight),
            juce::Justification::centredRight, true);
        bottom -= rowHeight;
    }
}

} // namespace vesk
