// The choice enumerations of the settings model, their labels, and the
// length-quantisation arithmetic.
#pragma once

#include <cstdint>
#include <string>

namespace vesk
{

// TapeStopMode is the engine's own enumeration (engine/TapeStopRamp.h);
// settings store it as an int32 0..3.

enum class NoteMode : std::int32_t
{
    mellotron = 0,
    oneShot = 1,
};

enum class RecordMode : std::int32_t
{
    continuous = 0,
    once = 1,
};

/// Note values 1/32 .. 1 whole note; 0 switches quantisation off.
enum class LengthQuantizeMode : std::uint8_t
{
    unquantized = 0,
    thirtySecond = 1,
    sixteenth = 2,
    eighth = 3,
    quarter = 4,
    half = 5,
    whole = 6,
};

/// MidiChannelMode: 0 none, 1 any channel, 2..17 channel 1..16.
inline constexpr std::int32_t midiChannelModeNone = 0;
inline constexpr std::int32_t midiChannelModeAny = 1;
inline constexpr std::int32_t midiChannelModeMax = 17;

// Labels as the editor shows them. Message thread or any thread; they allocate.
std::string tapeStopModeLabel(std::int32_t mode);        ///< "None", "Start", "Stop", "Start+Stop"
std::string midiChannelModeLabel(std::int32_t mode);     ///< "NONE", "ANY", "CH 1".."CH 16"
std::string noteModeLabel(std::int32_t mode);            ///< "Mellotron", "One-shot"
std::string recordModeLabel(std::int32_t mode);          ///< "Continuous", "Once"
std::string lengthQuantizeModeLabel(std::int32_t mode);  ///< "UNQUANTIZED", "1/32" .. "1"

/// A quantisation mode as stored: 0..6 stay, anything else counts as 6.
/// Any thread; pure.
std::uint8_t storedLengthQuantizeMode(std::int64_t mode) noexcept;

/// Note fraction of a mode: 0 for mode 0 (and unknown modes), else
/// 1/32, 1/16, 1/8, 1/4, 1/2, 1. Any thread; pure.
double lengthQuantizeFraction(std::int32_t mode) noexcept;

/// Quantisation step in seconds: fraction x 4 beats x 60 / bpm, with bpm
/// clamped to 1..300 (a NaN tempo counts as 120); 0 for mode 0.
/// Any thread; pure.
double lengthQuantizeStepSeconds(std::int32_t mode, double bpm) noexcept;

} // namespace vesk
