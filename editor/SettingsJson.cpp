/*
 * Maps loop settings to and from JSON objects using key tables that give each field one key for
 * archives and another for presets. Writing walks loopScalarFields, storing double fields as they
 * are and integer fields as int, then adds the sync flag and the per-loop input percentages as an
 * array. Reading walks the same table and skips keys that are absent or not numbers, so values
 * already in the struct stay. Integer choices and percentages are clamped to their ranges.
 * levelAndReverbFields pairs global fields with their GlobalSettings members for callers.
 */
#include "SettingsJson.h"

#include "LoopScalarFields.h"
#include "SettingsChoices.h"
#include "SettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{

const char* loopKey(LoopField field, SettingsKeyStyle style) noexcept
{
    const LoopFieldKeys& keys = keysOf(field);
    // Any style other than archive selects the preset key.
    return style == SettingsKeyStyle::archive ? keys.archive : keys.preset;
}

/// The clamp applied while reading an integer field, if any.
std::int32_t clampedInt(LoopField field, std::int32_t value) noexcept
{
    switch (field)
    {
    case LoopField::tapeStopMode:
        // Example: a tapeStopMode of 7 is read as 3, and a noteMode of -2 as 0.
        return std::clamp(value, 0, 3);
    case LoopField::midiChannelMode:
        return std::clamp(value, 0, midiChannelModeMax);
    case LoopField::noteMode:
    case LoopField::recordMode:
        return std::clamp(value, 0, 1);
    default:
        return value;
    }
}

/// A JSON number as an int32, saturated (NaN gives 0).
std::int32_t toInt32(const juce::var& value) noexcept
{
    const double number = static_cast<double>(value);
    if (std::isnan(number))
        return 0;
    const double clamped = std::clamp(number, -2147483648.0, 2147483647.0);
    // Clamped before rounding, so 1e12 gives 2147483647. llround rounds halves away from zero: 2.5
    // gives 3 and -2.5 gives -3.
    return static_cast<std::int32_t>(std::llround(clamped));
}

} // namespace

const std::array<GlobalNumberField, 10> levelAndReverbFields{{
    {GlobalField::inputDb, &GlobalSettings::inputDb},
    {GlobalField::dryDb, &GlobalSettings::dryDb},
    {GlobalField::wetDb, &GlobalSettings::wetDb},
    {GlobalField::reverbPredelayMs, &GlobalSettings::reverbPredelayMs},
    {GlobalField::reverbInputAmountPercent, &GlobalSettings::reverbInputAmountPercent},
    {GlobalField::reverbInputLowpassHz, &GlobalSettings::reverbInputLowpassHz},
    {GlobalField::reverbInputHighpassHz, &GlobalSettings::reverbInputHighpassHz},
    {GlobalField::reverbDampingHz, &GlobalSettings::reverbDampingHz},
    {GlobalField::reverbModFrequencyHz, &GlobalSettings::reverbModFrequencyHz},
    {GlobalField::reverbModDepthMs, &GlobalSettings::reverbModDepthMs},
}};

const char* globalKey(GlobalField field, SettingsKeyStyle style) noexcept
{
    const GlobalFieldKeys& keys = keysOf(field);
    return style == SettingsKeyStyle::archive ? keys.archive : keys.preset;
}

bool isJsonNumber(const juce::var& value) noexcept
{
    // Booleans and strings are not numbers here, so a value such as "3" in a settings file is
    // ignored.
    return value.isInt() || value.isInt64() || value.isDouble();
}

void writeLoopSettings(juce::DynamicObject& object, const LoopSettings& s, SettingsKeyStyle style)
{
    for (const LoopScalarField& field : loopScalarFields)
    {
        if (field.asDouble != nullptr)
            object.setProperty(loopKey(field.field, style), s.*field.asDouble);
        else
            object.setProperty(loopKey(field.field, style), static_cast<int>(s.*field.asInt));
    }
    object.setProperty(loopKey(LoopField::dawSyncEnabled, style), s.dawSyncEnabled);
}

void writeInputPercents(juce::DynamicObject& object, const LoopSettings& s, SettingsKeyStyle style)
{
    juce::Array<juce::var> inputs;
    // Every element of the array is written, so the array always has the length of
    // loopInputPercentByLoopNumber.
    for (const double percent : s.loopInputPercentByLoopNumber)
        inputs.add(percent);
    object.setProperty(loopKey(LoopField::loopInputPercentByLoopNumber, style), inputs);
}

// Leaves each field untouched unless its key holds a usable value, so the caller's defaults
// survive; readLoop depends on this for midiChannelMode.
void readLoopSettings(const juce::DynamicObject& object, LoopSettings& s, SettingsKeyStyle style)
{
    for (const LoopScalarField& field : loopScalarFields)
    {
        const juce::var& value = object.getProperty(loopKey(field.field, style));
        if (!isJsonNumber(value))
            continue;
        if (field.asDouble != nullptr)
            s.*field.asDouble = static_cast<double>(value);
        else
            s.*field.asInt = clampedInt(field.field, toInt32(value));
    }
    if (const juce::var& sync = object.getProperty(loopKey(LoopField::dawSyncEnabled, style));
        sync.isBool())
        s.dawSyncEnabled = static_cast<bool>(sync);
    if (const auto* inputs =
            object.getProperty(loopKey(LoopField::loopInputPercentByLoopNumber, style)).getArray())
    {
        // Elements past maxLoopCount are ignored, and a shorter array leaves the later percentages
        // as they were.
        const int count = std::min(inputs->size(), maxLoopCount);
        for (int i = 0; i < count; ++i)
        {
            const juce::var& percent = inputs->getReference(i);
            if (!isJsonNumber(percent))
                continue;
            const double value = static_cast<double>(percent);
            s.loopInputPercentByLoopNumber[static_cast<std::size_t>(i)] =
                std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
        }
    }
}

} // namespace vesk
