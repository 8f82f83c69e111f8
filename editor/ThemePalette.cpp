/*
 * A fixed table of three palettes indexed by theme number. Each lookup first maps an index outside
 * 0..2 to smile. The name, cycling and tooltip functions switch on that validated index.
 */
#include "ThemePalette.h"

#include <array>

namespace vesk
{

namespace
{
const std::array<ThemePalette, themeCount>& palettes()
{
    // Entries follow the theme index order dark, light, smile; the function-local static is built
    // once, on first use.
    static const std::array<ThemePalette, themeCount> table{{
        {juce::Colour(0xFF000000), juce::Colour(0xFFFFFFFF), juce::Colour(0xFF8F8F8F),
         juce::Colour(0xFFE58A8A), juce::Colour(0xFF000000).withAlpha(0.9f),
         juce::Colour(0xFFFFFFFF)},
        {juce::Colour(0xFFFFFFFF), juce::Colour(0xFF000000), juce::Colour(0xFF5F5F5F),
         juce::Colour(0xFF8F2F2F), juce::Colour(0xFFFFFFFF).withAlpha(0.9f),
         juce::Colour(0xFF000000)},
        {juce::Colour(0xFFFBF8CC), juce::Colour(0xFF000000), juce::Colour(0xFF5F5F5F),
         juce::Colour(0xFF8F2F2F), juce::Colour(0xFFFFFFFF).withAlpha(0.9f),
         juce::Colour(0xFF000000)},
    }};
    return table;
}

int validTheme(int index) noexcept
{
    // Any index out of range, such as -1 or 3, falls back to smile.
    return index >= 0 && index < themeCount ? index : themeSmile;
}
} // namespace

const ThemePalette& themePalette(int index) noexcept
{
    return palettes()[static_cast<std::size_t>(validTheme(index))];
}

const char* themeName(int index) noexcept
{
    switch (validTheme(index))
    {
    case themeDark:
        return "dark";
    case themeLight:
        return "light";
    default:
        return "smile";
    }
}

int nextTheme(int index) noexcept
{
    switch (validTheme(index))
    {
    case themeDark:
        return themeSmile;
    case themeSmile:
        return themeLight;
    default:
        return themeDark;
    }
}

const char* themeButtonTooltip(int index) noexcept
{
    // Names the theme after the current one: while dark is current the tooltip offers smile, while
    // smile is current it offers light.
    switch (nextTheme(index))
    {
    case themeSmile:
        return "Switch to smile mode";
    case themeLight:
        return "Switch to light mode";
    default:
        return "Switch to dark mode";
    }
}

juce::Colour smileLoopColour(VoiceHandle loop) noexcept
{
    static constexpr std::array<juce::uint32, 10> colours{
        0xFFFFCFD2, 0xFFF1C0E8, 0xFFCFBAF0, 0xFFA3C4F3, 0xFF90DBF4,
        0xFF8EECF5, 0xFFFFD6A5, 0xFFFDFFB6, 0xFFCAFFBF, 0xFFFFFFFC};
    // Only the low 32 bits pick the colour: ids 3 and 13 share index 3, and so does 0x100000003.
    const auto low = static_cast<std::uint32_t>(loop & 0xFFFFFFFFu);
    return juce::Colour(colours[low % colours.size()]);
}

} // namespace vesk
