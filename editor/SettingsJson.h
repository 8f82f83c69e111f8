// The loop and global settings as the editor's JSON files hold them: a loop's
// settings object (camelCase in session archives, snake_case in presets) and
// the global values both formats carry. JUCE's var model, so the files are
// written with the framework's JSON writer.
#pragma once

#include "GlobalSettings.h"
#include "LoopSettings.h"
#include "SettingsKeys.h"

#include <array>
#include <optional>

#include <juce_core/juce_core.h>

namespace vesk
{

/// Which file's key names to use.
enum class SettingsKeyStyle
{
    archive, ///< session archive loop "ui" objects and session_global.json
    preset,  ///< presets.json
};

/// Adds the scalar loop fields and "dawSyncEnabled" to `object`, in stored
/// order. Integer fields are written as integers, the switch as a boolean.
/// Message thread; allocates.
void writeLoopSettings(juce::DynamicObject& object, const LoopSettings& settings,
                       SettingsKeyStyle style);
/// Adds the 16 input percentages (they follow the other fields, after any
/// keys of the file's own in between). Message thread; allocates.
void writeInputPercents(juce::DynamicObject& object, const LoopSettings& settings,
                        SettingsKeyStyle style);

/// Reads the same keys from `object` into `settings`: missing keys and
/// values of the wrong type keep what `settings` holds (numbers accept
/// integers and doubles, the switch only booleans). Clamps while reading:
/// tape-stop mode 0..3, MIDI channel mode 0..17, note and record mode 0..1,
/// each of the first 16 input percentages 0..100 (a NaN becomes 0); other
/// values are taken as read. Any thread; never throws.
void readLoopSettings(const juce::DynamicObject& object, LoopSettings& settings,
                      SettingsKeyStyle style);

/// The level and reverb values both files carry, in stored order: input,
/// dry, wet, then the seven reverb values.
struct GlobalNumberField
{
    GlobalField field;
    std::optional<double> GlobalSettings::*member;
};
extern const std::array<GlobalNumberField, 10> levelAndReverbFields;

/// The key of `field` in `style`'s files.
const char* globalKey(GlobalField field, SettingsKeyStyle style) noexcept;

/// Whether `value` is a JSON number (integer or floating).
bool isJsonNumber(const juce::var& value) noexcept;

} // namespace vesk
