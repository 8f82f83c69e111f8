// Unit conversions of the settings model and the clamps applied on the way
// from LoopSettings to the engine.
#pragma once

#include "LoopSettings.h"

namespace vesk
{

/// At or below this a loop's volume is silence (shown "-inf dB").
inline constexpr double silentVolumeDb = -159.999999999;

/// 440 x 2^((note - 69) / 12). Any thread; pure.
double midiNoteToHz(double note) noexcept;

/// round(12 x log2(f / 440) + 69) clamped to [lowNote, highNote]; `fallback`
/// for f <= 0 or NaN. The editor and host use 24..60 with fallback 36, the
/// archive reader 0..127 with fallback 36. Any thread; pure.
int hzToMidiNote(double hz, int lowNote = 24, int highNote = 60, int fallbackNote = 36) noexcept;

/// True when a volume means silence. Any thread; pure.
bool isSilentVolumeDb(double db) noexcept;

/// The engine-facing value of each clamped field (see applyEngineClamps).
double engineLoopLengthSeconds(double seconds) noexcept;
double engineFadeTimeSeconds(double seconds, double effectiveLengthSeconds) noexcept;
double engineVolumeDb(double db) noexcept;

/// Returns `settings` with the clamps of the engine-facing apply step:
/// length >= 0.005 (NaN -> 0.005); fade to 0..10 (NaN/inf -> 0) then to a
/// quarter of `effectiveLengthSeconds`; volume to -inf (silence) .. 12 (NaN
/// -> 0); tape-stop 0..3; MIDI channel 0..17; note and record mode 0..1;
/// input percentages 0..100 (NaN -> 0). Other fields pass unchanged.
/// Any thread; pure.
LoopSettings applyEngineClamps(LoopSettings settings, double effectiveLengthSeconds) noexcept;

} // namespace vesk
