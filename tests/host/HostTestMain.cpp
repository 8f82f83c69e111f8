// Runs the host tests with JUCE's message manager alive on the main thread,
// as a DAW's message thread would be, and a private Xvfb display for the
// plug-in's window when none is set.
#include "XvfbDisplay.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    // The plug-in keeps its per-user files in a temporary settings folder
    // here, with the first-run greeting already done, so loop 1 starts empty
    // and nothing touches the real user's folder.
    const auto settings = juce::File::createTempFile("vesk-host-settings");
    settings.createDirectory();
    settings.getChildFile("first_run_bootstrap.json").replaceWithText("{\"default_flute_loaded\": true}");
    ::setenv("VESK_SETTINGS_DIR", settings.getFullPathName().toRawUTF8(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<vesk::test::XvfbDisplay> display;
    if (!::testing::GTEST_FLAG(list_tests))
        display = std::make_unique<vesk::test::XvfbDisplay>();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    settings.deleteRecursively();
    return result;
}
