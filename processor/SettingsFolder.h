// The per-user settings folder (presets, editor settings, first-run marker)
// and the first-run marker file in it.
#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{

/// Environment variable that overrides the settings folder.
inline constexpr const char* settingsDirEnvironmentVariable = "VESK_SETTINGS_DIR";
/// File name of the first-run marker inside the settings folder.
inline constexpr const char* firstRunMarkerFileName = "first_run_bootstrap.json";
/// The marker's one key.
inline constexpr const char* firstRunMarkerKey = "default_flute_loaded";

/// Resolves the settings folder anew (nothing is cached): "VESK_SETTINGS_DIR"
/// when set and not empty (created if missing; a failure is ignored), else
/// "VESK" in the user's application-data folder (created if missing), else
/// "VESK" in the current working directory. Message thread; touches disk.
juce::File settingsFolder();

/// True only when the marker exists, parses as a JSON object and holds the
/// boolean true under "default_flute_loaded"; logs why an existing marker is
/// not valid. Message thread; reads disk.
bool readFirstRunMarker();

/// Writes {"default_flute_loaded": true} as multi-line JSON with CR LF line
/// ends, replacing any previous file; logs and returns false on failure.
/// Message thread; writes disk.
bool writeFirstRunMarker();

} // namespace vesk
