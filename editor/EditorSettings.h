// The editor's per-user preferences in "ui-settings.json" in the settings
// folder: the colour theme, whether the help opens on startup, and the last
// preset slot. Nothing is cached: every read reads the file, every write
// rewrites it whole (other keys survive), so all instances on the machine see
// each other's changes.
#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{

/// File name of the editor settings inside the settings folder.
inline constexpr const char* editorSettingsFileName = "ui-settings.json";

/// The file's path (settings folder / "ui-settings.json"). Message thread.
juce::File editorSettingsFile();

/// The settings object: empty when the file is missing (no log line) or
/// holds anything but a JSON object (logs "[ui-settings] invalid JSON, using
/// defaults."). Message thread; reads disk; never throws.
juce::var readEditorSettings();

/// "theme": 0 dark, 1 light, 2 smile; trimmed and case-blind; missing gives
/// smile, an unknown name logs the unknown-theme line and gives smile.
/// Message thread; reads disk.
int readThemeSetting();

/// "show_help_on_startup": missing gives true; a value that is not a boolean
/// logs the invalid-value line and gives true. Message thread; reads disk.
bool readShowHelpOnStartupSetting();

/// "last_preset_index": a number rounded to the nearest integer; missing or
/// any other type gives -1. Message thread; reads disk.
int readLastPresetIndexSetting();

/// Each sets one key (theme by its name), keeps every other key, creates the
/// folder if needed and rewrites the file (multi-line JSON, CR LF, UTF-8
/// without byte-order mark). False, with "[ui-settings] failed writing
/// <path>" logged, when the file cannot be written. Message thread; writes
/// disk.
bool writeThemeSetting(int themeIndex);
bool writeShowHelpOnStartupSetting(bool show);
bool writeLastPresetIndexSetting(int index);

} // namespace vesk
