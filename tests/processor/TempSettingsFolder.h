// Points "VESK_SETTINGS_DIR" at a fresh temporary folder for one test, and
// removes both afterwards.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace vesk::test
{

class TempSettingsFolder final
{
public:
    explicit TempSettingsFolder(bool create = true)
        : root(juce::File::createTempFile("vesk-settings")), folder(root.getChildFile("settings"))
    {
        if (create)
            folder.createDirectory();
        ::setenv("VESK_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TempSettingsFolder()
    {
        ::unsetenv("VESK_SETTINGS_DIR");
        root.deleteRecursively();
    }

    const juce::File root;
    const juce::File folder;
};

} // namespace vesk::test
