// The footer at the bottom of the window: the page title on the left, the
// selected loop's waveform overview (its window, and the recorded range
// around it) with its window markers and play heads in the middle, and the selected parameter's read-out on the right. Drawing
// only; the editor hands in what to show.
#pragma once

#include "EngineReadouts.h"
#include "FooterWaveform.h"
#include "ThemePalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace vesk
{

/// Footer height in unscaled pixels.
inline constexpr int footerHeight = 170;

/// The footer's three columns inside a window's local bounds.
struct FooterColumns
{
    juce::Rectangle<int> left, middle, right;
};

/// Footer top F = y + H - min(H, 170), inset to (x + 8, F + 4, l, height - 8)
/// with l = max(0, W - 16), split into thirds (the middle takes the rest).
FooterColumns footerColumns(juce::Rectangle<int> local) noexcept;

/// "GLOBAL" without a loop, else "LOOP " and the loop's number.
juce::String footerPageTitle(std::optional<int> loopNumber);

/// The waveform bars of a `columns`-pixel overview: for column i the largest
/// magnitude of points floor(i x 512 / n) .. floor((i + 1) x 512 / n) (at
/// least one point, never past 512), clamped to [0, 1]. Any thread.
std::vector<float> waveformColumnPeaks(const FooterWaveformData& data, int columns);

/// What the middle column shows for the selected loop.
struct FooterWaveformView
{
    const FooterWaveformData* data = nullptr; ///< nothing drawn without data
    std::vector<HeadInfo> heads;
};

/// Where the overview landed: its column count (0: nothing drawn), the
/// window markers' centres and the first and last bar's x.
struct FooterWaveformGeometry
{
    int columns = 0;
    float startX = 0.0f, endX = 0.0f, minX = 0.0f, maxX = 0.0f;
};

/// Draws the overview into the middle column `column` (nothing when the
/// column is too small or there is no data).
FooterWaveformGeometry paintFooterWaveform(juce::Graphics& g, juce::Rectangle<int> column,
                                           const FooterWaveformView& view,
                                           const ThemePalette& palette);

/// Draws a read-out text right-aligned at the bottom of `column`: one
/// 24-pixel row per line, the last line lowest.
void paintFooterReadout(juce::Graphics& g, juce::Rectangle<int> column, const juce::String& text);

} // namespace vesk
