#include "SettingsFolder.h"

#include "ProcessorLog.h"

namespace vesk
{

namespace
{
juce::File environmentFolder()
{
    const auto value = juce::SystemStats::getEnvironmentVariable(settingsDirEnvironmentVariable, {});
    if (value.isEmpty())
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile(value);
}
} // namespace

juce::File settingsFolder()
{
    if (const auto fromEnvironment = environmentFolder(); fromEnvironment != juce::File())
    {
        if (!fromEnvironment.isDirectory())
            fromEnvironment.createDirectory(); // a failure is ignored: the path is still used
        return fromEnvironment;
    }

    const auto appData =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("VESK");
    if (appData.isDirectory() || appData.createDirectory().wasOk())
    {
        if (appData.isDirectory())
            return appData;
    }
    const auto fallback = juce::File::getCurrentWorkingDirectory().getChildFile("VESK");
    if (!fallback.isDirectory())
        fallback.createDirectory();
    return fallback;
}

bool readFirstRunMarker()
{
    const auto marker = settingsFolder().getChildFile(firstRunMarkerFileName);
    if (!marker.existsAsFile())
        return false;
    const auto text = marker.loadFileAsString();
    juce::var parsed;
    if (juce::JSON::parse(text, parsed).failed())
    {
        // The framework's document parser only takes objects and arrays; a
        // bare value such as `true` is still JSON, just not an object.
        const bool isBareValue = !juce::JSON::fromString(text).isVoid() || text.trim() == "null";
        logLine(isBareValue ? "[VESK] First-run bootstrap marker missing object; will retry import."
                            : "[VESK] First-run bootstrap marker invalid JSON; will retry import.");
        return false;
    }
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
    {
        logLine("[VESK] First-run bootstrap marker missing object; will retry import.");
        return false;
    }
    const auto& flag = object->getProperty(firstRunMarkerKey);
    if (!flag.isBool())
    {
        logLine("[VESK] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import.");
        return false;
    }
    return static_cast<bool>(flag);
}

bool writeFirstRunMarker()
{
    juce::DynamicObject::Ptr root = new juce::DynamicObject();
    if (root == nullptr)
    {
        logLine("[VESK] First-run bootstrap marker write failed: root object allocation.");
        return false;
    }
    root->setProperty(firstRunMarkerKey, true);

    const auto folder = settingsFolder();
    if (!folder.isDirectory())
        folder.createDirectory();
    const auto marker = folder.getChildFile(firstRunMarkerFileName);

    // The JSON writer ends lines with "\n"; the marker's format uses CR LF.
    const auto text = juce::JSON::toString(juce::var(root.get()), false, 15).replace("\r\n", "\n").replace("\n", "\r\n");
    // Read back: the framework can report success when something that is not
    // a file (a folder) sits at the marker's path.
    if (!marker.replaceWithText(text, false, false, nullptr) || !marker.existsAsFile() ||
        marker.loadFileAsString() != text)
    {
        logLine("[VESK] First-run bootstrap marker write failed: " + marker.getFullPathName());
        return false;
    }
    return true;
}

} // namespace vesk
