/*
 * Turns the stored integer values of the choice settings into the labels the editor shows, and
 * turns a length-quantisation mode into a note fraction and then into a step in seconds. Each
 * label function either switches on the value or indexes a table. An unknown value falls back to a
 * fixed default rather than failing. lengthQuantizeStepSeconds builds on lengthQuantizeFraction,
 * so both share the fraction table below.
 */
#include "SettingsChoices.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk
{

std::string tapeStopModeLabel(std::int32_t mode)
{
    switch (mode)
    {
    case 1:
        return "Start";
    case 2:
        return "Stop";
    case 3:
        return "Start+Stop";
    default:
        return "None";
    }
}

std::string midiChannelModeLabel(std::int32_t mode)
{
    if (mode <= midiChannelModeNone)
        return "NONE";
    if (mode == midiChannelModeAny)
        return "ANY";
    // The mode is capped at 17 and then 1 is subtracted, so the channel shown is one-based. Mode 2
    // shows "CH 1", mode 17 shows "CH 16", and any larger mode also shows "CH 16".
    return "CH " + std::to_string(std::min(mode, midiChannelModeMax) - 1);
}

std::string noteModeLabel(std::int32_t mode)
{
    return mode >= 1 ? "One-shot" : "Mellotron";
}

std::string recordModeLabel(std::int32_t mode)
{
    return mode >= 1 ? "Once" : "Continuous";
}

namespace
{
// Both tables are indexed by the mode value, so entry i of each must describe the same mode.
constexpr std::array<const char*, 7> lengthQuantizeLabels{"UNQUANTIZED", "1/32", "1/16", "1/8",
                                                           "1/4",         "1/2",  "1"};
constexpr std::array<double, 7> lengthQuantizeFractions{0.0,       1.0 / 32.0, 1.0 / 16.0, 1.0 / 8.0,
                                                        1.0 / 4.0, 1.0 / 2.0,  1.0};
} // namespace

std::string lengthQuantizeModeLabel(std::int32_t mode)
{
    if (mode < 0 || mode >= static_cast<std::int32_t>(lengthQuantizeLabels.size()))
        return lengthQuantizeLabels[0];
    return lengthQuantizeLabels[static_cast<std::size_t>(mode)];
}

std::uint8_t storedLengthQuantizeMode(std::int64_t mode) noexcept
{
    if (mode >= 0 && mode <= 6)
        return static_cast<std::uint8_t>(mode);
    // An out-of-range stored mode becomes 6 (whole note), whereas the label and fraction lookups
    // treat an unknown mode as unquantized.
    return 6;
}

double lengthQuantizeFraction(std::int32_t mode) noexcept
{
    if (mode < 0 || mode >= static_cast<std::int32_t>(lengthQuantizeFractions.size()))
        return 0.0;
    return lengthQuantizeFractions[static_cast<std::size_t>(mode)];
}

double lengthQuantizeStepSeconds(std::int32_t mode, double bpm) noexcept
{
    const double fraction = lengthQuantizeFraction(mode);
    if (fraction <= 0.0)
        return 0.0;
    // The clamp keeps the division finite: a bpm of 0 counts as 1 and infinity counts as 300.
    // Worked example: mode 4 (1/4) at 120 bpm gives 0.25 x 4 x 60 / 120 = 0.5 s.
    const double tempo = std::isnan(bpm) ? 120.0 : std::clamp(bpm, 1.0, 300.0);
    constexpr double beatsPerWholeNote = 4.0;
    return fraction * beatsPerWholeNote * 60.0 / tempo;
}

} // namespace vesk
