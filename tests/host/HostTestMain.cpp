// Runs the host tests with JUCE's message manager alive on the main thread,
// as a DAW's message thread would be.
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // The plug-in keeps its per-user files in a temporary settings folder
    // here, with the first-run greeting already done, so loop 1 starts empty
    // and nothing touches the real user's folder.
    const auto settings = juce::File::createTempFile("vesk-host-settings");
    settings.createDirectory();
    settings.getChildFile("first_run_bootstrap.json").replaceWithText("{\"default_flute_loaded\": true}");
    ::setenv("VESK_SETTINGS_DIR", settings.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    settings.deleteRecursively();
    return result;
}
