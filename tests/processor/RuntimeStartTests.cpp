// The live-coding runtime starts with the window inside a real host wrapper
// only, and stops with the processor.
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vesk
{
namespace
{

TEST(LiveCodingRuntime, StartsOnlyInsideAHostWrapper)
{
    test::TempSettingsFolder folder;
    // A port window of its own, away from other tests and running instances.
    ::setenv("VESK_TAMU_RUNTIME_PORT", "27431", 1);
    ::setenv("VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "32", 1);
    {
        VeskProcessor bare;
        std::unique_ptr<juce::AudioProcessorEditor> editor(bare.createEditor());
        EXPECT_EQ(editor, nullptr) << "no editor factory registered: no window";
        EXPECT_EQ(bare.liveCodingUrl(), "") << "no wrapper: no server";
    }
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        VeskProcessor hosted;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        std::unique_ptr<juce::AudioProcessorEditor> editor(hosted.createEditor());
        const std::string url = hosted.liveCodingUrl();
        EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
        hosted.startLiveCodingRuntime(); // a running runtime stays as it is
        EXPECT_EQ(hosted.liveCodingUrl(), url);
        editor.reset();
    } // the destructor stops the server
    ::unsetenv("VESK_TAMU_RUNTIME_PORT");
    ::unsetenv("VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT");
}

} // namespace
} // namespace vesk
