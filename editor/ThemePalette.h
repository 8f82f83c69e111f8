// The editor's three colour themes (dark, light, smile): their palettes, their
// names in the editor settings file, the cycling order, and the loop colours
// of the smile theme.
#pragma once

#include "VoiceHandle.h"

#include <juce_graphics/juce_graphics.h>

namespace vesk
{

/// Theme index: 0 dark, 1 light, 2 smile.
inline constexpr int themeDark = 0;
inline constexpr int themeLight = 1;
inline constexpr int themeSmile = 2;
inline constexpr int themeCount = 3;

/// The six colours of one theme. Drawing code that asks for a colour "at
/// alpha a" replaces the entry's alpha (juce::Colour::withAlpha), never
/// multiplies it.
struct ThemePalette
{
    juce::Colour background;
    juce::Colour text;
    juce::Colour muted;
    juce::Colour accent;
    juce::Colour panel;
    juce::Colour outline;
};

/// The palette of theme `index`; an index outside 0..2 gives smile. Any thread.
const ThemePalette& themePalette(int index) noexcept;

/// "dark", "light" or "smile" (smile for an index outside 0..2). Any thread.
const char* themeName(int index) noexcept;

/// The theme the theme button selects next: dark -> smile -> light -> dark.
int nextTheme(int index) noexcept;

/// The theme button's tooltip while theme `index` is current: it names the
/// theme a click selects ("Switch to smile mode", ...).
const char* themeButtonTooltip(int index) noexcept;

/// A loop circle's colour in the smile theme: one of ten pastel colours,
/// chosen by the loop id's low 32 bits modulo 10.
juce::Colour smileLoopColour(VoiceHandle loop) noexcept;

} // namespace vesk
