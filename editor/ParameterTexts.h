// The read-out texts of the parameter strip and the parameter grid: each
// parameter's display name and the text of a value in its own unit
// ("-6.0dB", "-inf dB", "1.01 (+0.1 st)", "65.41Hz", "OFF", ...).
#pragma once

#include <optional>
#include <string>

namespace vesk
{

/// What a value text needs besides the value.
struct TextContext
{
    int lengthQuantizeMode = 0; ///< Loop Length reads in beats while not 0
    double lengthBpm = 120.0;   ///< clamped to 1..300 where used
    std::string presetName;     ///< the current preset's name
    int presetIndex = 0;        ///< the current preset index (for out-of-range names)
    bool presetIndexValid = true;
};

/// The value text of `paramIndex` for value `x` (Bass Freq as a MIDI note,
/// the choices as their numbers). Unknown indices read with two decimals.
/// Any thread; allocates.
std::string parameterValueText(int paramIndex, double x, const TextContext& context);

/// The display name: the settings model's label ("Preset (hold z to save)",
/// "Input Loop " + the addressed loop's number or slot + 1; "PARAM" for
/// unknown indices). Any thread; allocates.
std::string parameterDisplayName(int paramIndex, std::optional<int> inputLoopNumber = std::nullopt);

} // namespace vesk
