// A headless processor for the runtime-host tests: a settings folder of its
// own (first run already done, so loop 1 starts empty), this thread as the
// message thread, and silent audio blocks on demand.
#pragma once

#include "VeskProcessor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace vesk::test
{

class RuntimeHostFixture : public ::testing::Test
{
protected:
    /// One host block at the engine's rate.
    static constexpr int blockFrames = 512;
    static constexpr double sampleRate = 48000.0;

    RuntimeHostFixture()
    {
        folder = juce::File::createTempFile("vesk-runtime-host");
        folder.createDirectory();
        // The first-run marker (settings folder rule): no greeting sample.
        folder.getChildFile("first_run_bootstrap.json")
            .replaceWithText("{\"default_flute_loaded\": true}");
        if (const char* old = std::getenv("VESK_SETTINGS_DIR"))
            previousSettingsDir = old;
        ::setenv("VESK_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);

        processor = std::make_unique<VeskProcessor>();
        processor->prepareToPlay(sampleRate, blockFrames);
    }

    ~RuntimeHostFixture() override
    {
        processor.reset();
        if (previousSettingsDir)
            ::setenv("VESK_SETTINGS_DIR", previousSettingsDir->c_str(), 1);
        else
            ::unsetenv("VESK_SETTINGS_DIR");
        folder.deleteRecursively();
    }

    /// Runs `count` silent blocks through the processor on this thread.
    void processBlocks(int count)
    {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
        }
    }

    /// Delivers the messages posted to this (the message) thread.
    static void pumpMessages(int milliseconds = 2)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    }

    VoiceHandle loopVoice(std::size_t index) const { return processor->getLoops()[index].voice; }

    double windowLength(VoiceHandle voice) const
    {
        const auto window = processor->getEngine().getLoopWindow(voice);
        return window.ok() ? window.value.endSeconds - window.value.startSeconds : -1.0;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder;
    std::optional<std::string> previousSettingsDir;
    std::unique_ptr<VeskProcessor> processor;
};

} // namespace vesk::test
