/*
 * Implements the MIDI-note and frequency conversions and the clamps that bring LoopSettings into
 * the engine's range. applyEngineClamps works on its own copy of the settings: it applies the
 * per-field helpers for length, fade and volume, then clamps the integer modes and the input
 * percentages.
 */
#include "SettingsMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{

namespace
{
constexpr double minimumLoopLengthSeconds = 0.005;
constexpr double maximumFadeSeconds = 10.0;
constexpr double maximumVolumeDb = 12.0;
} // namespace

double midiNoteToHz(double note) noexcept
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

int hzToMidiNote(double hz, int lowNote, int highNote, int fallbackNote) noexcept
{
    // Written as a negated comparison so that a NaN frequency also fails it and gets the fallback.
    if (!(hz > 0.0))
        return fallbackNote;
    if (std::isinf(hz))
        return highNote;
    // Worked example: 261.63 Hz gives 12 x log2(0.5946) ≈ -9.0, and adding 69 gives note 60.
    const double note = std::round(12.0 * std::log2(hz / 440.0) + 69.0);
    return static_cast<int>(std::clamp(note, static_cast<double>(lowNote), static_cast<double>(highNote)));
}

bool isSilentVolumeDb(double db) noexcept
{
    return db <= silentVolumeDb;
}

double engineLoopLengthSeconds(double seconds) noexcept
{
    // std::max would return NaN unchanged when NaN is its first argument, so NaN is handled before
    // the max.
    if (std::isnan(seconds))
        return minimumLoopLengthSeconds;
    return std::max(seconds, minimumLoopLengthSeconds);
}

double engineFadeTimeSeconds(double seconds, double effectiveLengthSeconds) noexcept
{
    double fade = std::isfinite(seconds) ? std::clamp(seconds, 0.0, maximumFadeSeconds) : 0.0;
    // A negative effective length skips the quarter-length cap. Worked example: a 3 s fade on an 8
    // s loop becomes min(3, 2) = 2 s.
    if (effectiveLengthSeconds >= 0.0)
        fade = std::min(fade, effectiveLengthSeconds * 0.25);
    return fade;
}

double engineVolumeDb(double db) noexcept
{
    // NaN must be caught first: it fails the silence test, and std::min(NaN, 12) would return NaN.
    if (std::isnan(db))
        return 0.0;
    if (isSilentVolumeDb(db))
        return -std::numeric_limits<double>::infinity();
    return std::min(db, maximumVolumeDb);
}

LoopSettings applyEngineClamps(LoopSettings settings, double effectiveLengthSeconds) noexcept
{
    auto clampInt = [](std::int32_t value, std::int32_t lo, std::int32_t hi) { return std::clamp(value, lo, hi); };
    settings.loopLengthSeconds = engineLoopLengthSeconds(settings.loopLengthSeconds);
    settings.fadeTimeSeconds = engineFadeTimeSeconds(settings.fadeTimeSeconds, effectiveLengthSeconds);
    settings.volumeDb = engineVolumeDb(settings.volumeDb);
    settings.tapeStopMode = clampInt(settings.tapeStopMode, 0, 3);
    settings.midiChannelMode = clampInt(settings.midiChannelMode, 0, 17);
    settings.noteMode = clampInt(settings.noteMode, 0, 1);
    settings.recordMode = clampInt(settings.recordMode, 0, 1);
    for (double& percent : settings.loopInputPercentByLoopNumber)
        percent = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
    return settings;
}

} // namespace vesk
