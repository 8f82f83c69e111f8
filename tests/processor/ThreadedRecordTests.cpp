// Recording with audio on its own thread: the first-pass trim as every
// reader sees it, the threshold arm handed over between the threads, and a
// recording played back.
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ThreadedHost;

constexpr double twoPi = 6.283185307179586;

float sine(long long frame)
{
    return static_cast<float>(0.4 * std::sin(twoPi * 440.0 * static_cast<double>(frame) / 48000.0));
}

TEST(ThreadedRecord, TheFirstPassTrimReachesPublishedSettingsAndTheSavedState)
{
    ThreadedHost host;
    host.start();
    const VoiceHandle loop = host.loop(0);
    host.setInput(sine);
    ASSERT_TRUE(host->toggleLoopRecord(loop));
    const long long startBlock = host.blocksProcessed();
    host.waitFrames(24576); // 0.512 s
    // Blocks keep coming between the wait and the toggle on a slow or loaded
    // machine: the take is as long as the blocks that really passed.
    const double recordedSeconds = static_cast<double>(host.blocksProcessed() - startBlock) * 256 / 48000.0;
    ASSERT_TRUE(host->toggleLoopRecord(loop));
    host.setInput(nullptr);
    host.waitFrames(4800); // past the window move and the next publication

    const auto window = host->getEngine().getLoopWindow(loop);
    ASSERT_TRUE(window.ok());
    const double length = window.value.endSeconds - window.value.startSeconds;
    EXPECT_NEAR(window.value.startSeconds, 10.0, 1e-9);
    EXPECT_NEAR(length, recordedSeconds, 3 * 256 / 48000.0) << "trimmed to what was recorded";

    const auto published = host->control().publishedLoopSettings(loop);
    ASSERT_TRUE(published.has_value());
    EXPECT_NEAR(published->loopStartSeconds, window.value.startSeconds, 1e-9) << "published start";
    EXPECT_NEAR(published->loopLengthSeconds, length, 1e-9) << "published length";

    juce::MemoryBlock chunk;
    host->getStateInformation(chunk);
    const auto decoded =
        decodeStateChunk({static_cast<const std::uint8_t*>(chunk.getData()), static_cast<std::size_t>(chunk.getSize())});
    ASSERT_TRUE(decoded.has_value());
    const auto json = juce::JSON::parse(juce::String::fromUTF8(decoded->stateJson.data(),
                                                               static_cast<int>(decoded->stateJson.size())));
    const auto& saved = json["loops"][0];
    EXPECT_NEAR(static_cast<double>(saved["loopStartSeconds"]), 10.0, 1e-9) << "saved start";
    EXPECT_NEAR(static_cast<double>(saved["loopLengthSeconds"]), length, 1e-9) << "saved length";

    // And it plays what was recorded: a 440 Hz tone at the recorded level.
    const auto out = host.captureLeft(24000);
    double sum = 0.0;
    for (float x : out)
        sum += static_cast<double>(x) * x;
    const double rms = std::sqrt(sum / static_cast<double>(out.size()));
    // 0.4 in at -6 dB input gain, centre pan, -6 dB output: about 0.05 RMS
    // nominal; fades at the wrap take a little.
    EXPECT_GT(rms, 0.035) << "the loop plays its recording";
    EXPECT_LT(rms, 0.06);
}

TEST(ThreadedRecord, AThresholdArmFiredByTheAudioThreadNeverStaysArmed)
{
    // Blocks back to back, 32 frames each: the audio thread fires arms as
    // often as it can while this thread keeps arming.
    ThreadedHost host(32, std::chrono::microseconds(0));
    GlobalSettings g = host->control().publishedGlobalSettings();
    g.recordThresholdDb = -110.0; // enabled, level 0: fires at the next block's first sample
    host->control().setGlobalSettings(g);
    host.start();
    host.waitBlocks(2);
    const VoiceHandle loop = host.loop(0);

    int armedWhileRecording = 0;
    int lostFirstPass = 0;
    int attempts = 0;
    for (; attempts < 3000 && armedWhileRecording == 0 && lostFirstPass == 0; ++attempts)
    {
        ASSERT_TRUE(host->toggleLoopRecord(loop)) << "arm";
        host.waitBlocks(2);
        const VoiceStatus status = host->getEngine().getVoiceStatus(loop);
        ASSERT_EQ(status.recording, 1) << "the arm fired";
        armedWhileRecording += host->isArmed(loop) ? 1 : 0;
        ASSERT_TRUE(host->toggleLoopRecord(loop)) << "stop";
        host.waitBlocks(3); // the block under way may have missed the queued trim
        // A first pass stopped before its wrap is trimmed: the window shrinks
        // to a few blocks. Without the first-pass record it stays as it was.
        const auto window = host->getEngine().getLoopWindow(loop);
        if (window.ok() && window.value.endSeconds - window.value.startSeconds > 1.0)
            ++lostFirstPass;
        // A long window again for the next attempt.
        LoopSettings s = *host->control().publishedLoopSettings(loop);
        s.loopStartSeconds = 10.0;
        s.loopLengthSeconds = 60.0;
        s.startChanged = true;
        s.lengthChanged = true;
        host->control().setLoopSettings(loop, s);
        host.waitBlocks(2);
    }
    EXPECT_EQ(armedWhileRecording, 0) << "after " << attempts << " attempts";
    EXPECT_EQ(lostFirstPass, 0) << "after " << attempts << " attempts";
}

} // namespace
} // namespace vesk
