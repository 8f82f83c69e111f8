// The editor tests run on the main thread as the framework's message thread,
// with a private Xvfb display when none is set (not needed for listing).
#include "XvfbDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<vesk::test::XvfbDisplay> display;
    if (!::testing::GTEST_FLAG(list_tests))
        display = std::make_unique<vesk::test::XvfbDisplay>();
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
