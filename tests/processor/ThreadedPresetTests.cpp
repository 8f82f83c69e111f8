// Preset replace and the other structural loop operations (add, duplicate,
// delete) with audio running on its own thread, as in a host: every loop and
// every setting reaches the engine, and no engine command is refused.
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ThreadedHost;

// Checks that whole-session operations, run on the test thread while a ThreadedHost plays blocks,
// reach the engine intact with no engine command refused. A preset of `count` loops is built here
// with settings that differ per loop, so that any loop that gets a neighbour's settings, or none,
// shows up: loop i has pan -0.75 + 0.1 i, volume -1 - i dB, a window from 0.5 s lasting 1 + 0.05 i
// s, and 50 % input from the next loop number, wrapping from the sixteenth back to the first.
std::vector<PresetLoop> panoramaPreset(int count)
{
    std::vector<PresetLoop> preset(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        PresetLoop& loop = preset[static_cast<std::size_t>(i)];
        loop.allocationSeconds = 3.0;
        loop.settings.pan = -0.75 + 0.1 * i;
        loop.settings.volumeDb = -1.0 - i;
        loop.settings.loopStartSeconds = 0.5;
        loop.settings.loopLengthSeconds = 1.0 + 0.05 * i;
        loop.settings.loopInputPercentByLoopNumber[static_cast<std::size_t>((i + 1) % 16)] = 50.0;
    }
    return preset;
}

TEST(ThreadedPreset, EveryLoopOfASixteenOrElevenLoopPresetArrivesWithItsSettings)
{
    // Each count gets a fresh host: sixteen loops fill every engine voice, while eleven leave some
    // free.
    for (const int count : {16, 11})
    {
        ThreadedHost host;
        host.start();
        host.waitBlocks(4); // audio has run on its own thread: the engine knows its audio thread
        VeskProcessor& p = *host;
        // The overflow count only grows over the host's life, so this baseline lets the difference
        // below count just the refusals caused by the replace.
        const auto refusedBefore = p.getEngine().getCommandOverflowCount();

        std::string report;
        const bool ok = p.replaceLoopsFromPreset(panoramaPreset(count), &report);
        const auto refused = p.getEngine().getCommandOverflowCount() - refusedBefore;
        EXPECT_TRUE(ok) << count << " loops: " << report;
        EXPECT_EQ(report, "ok");
        EXPECT_EQ(refused, 0u) << count << " loops: engine commands refused";
        ASSERT_EQ(p.getLoops().size(), static_cast<std::size_t>(count)) << "loops kept";

        // Settings reach the engine as queued commands, so a few blocks must pass before the
        // engine status reflects them.
        host.waitBlocks(4);
        for (int i = 0; i < count; ++i)
        {
            const VoiceHandle loop = host.loop(static_cast<std::size_t>(i));
            EXPECT_EQ(p.getLoops()[static_cast<std::size_t>(i)].loopNumber, i + 1);
            const VoiceStatus status = p.getEngine().getVoiceStatus(loop);
            ASSERT_EQ(status.status, EngineStatus::ok);
            EXPECT_NEAR(status.panTarget, -0.75 + 0.1 * i, 1e-9) << "loop " << i + 1 << " pan";
            EXPECT_NEAR(status.volumeTargetDb, -1.0 - i, 1e-9) << "loop " << i + 1 << " volume";
            const auto window = p.getEngine().getLoopWindow(loop);
            ASSERT_TRUE(window.ok());
            EXPECT_NEAR(window.value.startSeconds, 0.5, 1e-9) << "loop " << i + 1;
            // Example: loop 11 (i = 10) starts at 0.5 s and lasts 1.5 s, so its window ends at 2.0
            // s.
            EXPECT_NEAR(window.value.endSeconds, 1.5 + 0.05 * i, 1e-9) << "loop " << i + 1;
        }
        EXPECT_EQ(p.getEngine().getCommandOverflowCount(), refusedBefore) << "nothing refused later either";
        host.stop();
    }
}

TEST(ThreadedLoopOperations, AddDuplicateAndDeleteWhileAudioRuns)
{
    ThreadedHost host;
    host.start();
    VeskProcessor& p = *host;
    // Loop 1 records half a second and plays.
    host.setInput([](long long f) { return static_cast<float>(0.3 * std::sin(static_cast<double>(f) * 0.05)); });
    ASSERT_TRUE(p.toggleLoopRecord(host.loop(0)));
    // 24000 frames at 48 kHz is half a second of the sine between the two record toggles.
    host.waitFrames(24000);
    ASSERT_TRUE(p.toggleLoopRecord(host.loop(0)));
    host.setInput(nullptr);
    host.waitBlocks(4);

    ASSERT_TRUE(p.addEmptyLoop().ok);
    // An empty loop was just added as loop 2, so the duplicate becomes loop 3.
    const auto copy = p.duplicateLoop(host.loop(0));
    ASSERT_TRUE(copy.ok) << copy.reason;
    ASSERT_EQ(p.getLoops().size(), 3u);
    EXPECT_EQ(p.getLoops().find(copy.voice)->loopNumber, 3);
    EXPECT_EQ(p.getEngine().getVoiceStatus(copy.voice).playing, 1) << "the copy plays as its source does, at once";
    const auto a = p.getEngine().getLoopWindow(host.loop(0)).value;
    const auto b = p.getEngine().getLoopWindow(copy.voice).value;
    EXPECT_NEAR(b.endSeconds - b.startSeconds, a.endSeconds - a.startSeconds, 1e-9);

    // Deleting the empty middle loop moves the copy to index 1, which the next checks rely on.
    ASSERT_TRUE(p.deleteLoop(host.loop(1)));
    host.waitBlocks(4);
    ASSERT_EQ(p.getLoops().size(), 2u);
    EXPECT_EQ(p.getLoops()[1].voice, copy.voice);
    EXPECT_EQ(*p.getVoiceList(), (VoiceList{host.loop(0), copy.voice}));
    // This host started fresh, so the total count must be zero, not just unchanged.
    EXPECT_EQ(p.getEngine().getCommandOverflowCount(), 0u);
}

} // namespace
} // namespace vesk
