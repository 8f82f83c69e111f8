/*
 * Reads and writes the editor's preferences as one JSON object in the settings folder. Every read
 * goes through readEditorSettings, which re-reads the file on each call and falls back to an empty
 * object. storedValue picks one key out of it, and each typed reader applies its own default.
 * writeSetting re-reads the current object, copies every property, sets one key and replaces the
 * file with writeFileAtomically.
 */
#include "EditorSettings.h"

#include "ProcessorLog.h"
#include "SettingsFileIo.h"
#include "SettingsFolder.h"
#include "ThemePalette.h"

#include <optional>

namespace vesk
{

namespace
{
constexpr const char* themeKey = "theme";
constexpr const char* showHelpKey = "show_help_on_startup";
constexpr const char* lastPresetKey = "last_preset_index";

/// The stored value of `key`; none when the file or the key is missing.
std::optional<juce::var> storedValue(const char* key)
{
    const juce::var settings = readEditorSettings();
    const auto* object = settings.getDynamicObject();
    // A missing key is kept apart from a present one, so each reader can choose its own default.
    if (object == nullptr || !object->hasProperty(key))
        return std::nullopt;
    return object->getProperty(key);
}

bool writeSetting(const juce::Identifier& key, const juce::var& value)
{
    const juce::var current = readEditorSettings();
    // Re-reading just before the write keeps keys another instance changed since this one last
    // read.
    juce::DynamicObject::Ptr next = new juce::DynamicObject();
    if (auto* object = current.getDynamicObject())
        for (const auto& property : object->getProperties())
            next->setProperty(property.name, property.value);
    next->setProperty(key, value);

    const juce::File file = settingsFolder().getChildFile(editorSettingsFileName);
    // The JSON is multi-line with up to 15 decimal places. CR LF is first folded to LF, so
    // existing pairs do not become CR CR LF when every LF is then turned into CR LF.
    const juce::String text = juce::JSON::toString(juce::var(next.get()), false, 15)
                                  .replace("\r\n", "\n")
                                  .replace("\n", "\r\n");
    // Another instance may write at the same moment: the file is replaced in
    // one step, so every reader sees one whole version or the other.
    if (!writeFileAtomically(file, text))
    {
        logLine("[ui-settings] failed writing " + file.getFullPathName());
        return false;
    }
    return true;
}
} // namespace

juce::File editorSettingsFile()
{
    return settingsFolder().getChildFile(editorSettingsFileName);
}

juce::var readEditorSettings()
{
    const juce::File file = editorSettingsFile();
    // A missing file is the normal first run: defaults, with nothing logged.
    if (!file.existsAsFile())
        return juce::var(new juce::DynamicObject());
    juce::var parsed;
    // Valid JSON that is not an object, such as an array or a bare number, is treated as invalid
    // too.
    if (juce::JSON::parse(readWholeFile(file), parsed).failed() ||
        parsed.getDynamicObject() == nullptr)
    {
        logLine("[ui-settings] invalid JSON, using defaults.");
        return juce::var(new juce::DynamicObject());
    }
    return parsed;
}

int readThemeSetting()
{
    const std::optional<juce::var> stored = storedValue(themeKey);
    if (!stored)
        return themeSmile;
    // Trimming and lower-casing make a stored " Light " compare as "light" against each themeName.
    const juce::String name = stored->toString().trim().toLowerCase();
    for (int index = 0; index < themeCount; ++index)
        if (name == themeName(index))
            return index;
    logLine("[theme] unknown theme '" + stored->toString() + "', defaulting to smile mode.");
    return themeSmile;
}

bool readShowHelpOnStartupSetting()
{
    const std::optional<juce::var> value = storedValue(showHelpKey);
    if (!value)
        return true;
    // A string such as "false" is not a boolean, so it gives true.
    if (!value->isBool())
    {
        logLine("[ui-settings] invalid show_help_on_startup value, defaulting to true.");
        return true;
    }
    return static_cast<bool>(*value);
}

int readLastPresetIndexSetting()
{
    const std::optional<juce::var> value = storedValue(lastPresetKey);
    // A stored 2.6 gives 3; a string "4" gives -1.
    if (value && (value->isInt() || value->isInt64() || value->isDouble()))
        return juce::roundToInt(static_cast<double>(*value));
    return -1;
}

bool writeThemeSetting(int themeIndex)
{
    // The theme is stored by name, which is what readThemeSetting matches against.
    return writeSetting(themeKey, juce::String(themeName(themeIndex)));
}

bool writeShowHelpOnStartupSetting(bool show)
{
    return writeSetting(showHelpKey, show);
}

bool writeLastPresetIndexSetting(int index)
{
    return writeSetting(lastPresetKey, index);
}

} // namespace vesk
