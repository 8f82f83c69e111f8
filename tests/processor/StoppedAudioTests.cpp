// Edits while the host calls no blocks (a deactivated track, a stopped
// device), after audio has run: every surface's edit applies at once and
// shows in the read-outs, nothing piles up in the engine's ring, and
// nothing fires again when audio comes back.
#include "JuceRuntimeHostApi.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vesk
{
namespace
{

/// A processor whose audio ran and then stopped for longer than the
/// processor waits before it applies edits itself.
struct StoppedHost
{
    test::ThreadedHost host;

    StoppedHost()
    {
        EXPECT_TRUE(host->addEmptyLoop().ok);
        host.start();
        host.waitBlocks(8);
        host.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
};

TEST(StoppedAudio, TapeButtonsScriptCallsAndStripEditsApplyAtOnceAndNeverPileUp)
{
    StoppedHost stopped;
    test::ThreadedHost& host = stopped.host;
    VeskProcessor& p = *host;
    LoopEngine& engine = p.getEngine();
    const VoiceHandle loop = host.loop(0);

    // Two quick R presses: recording starts, then stops, each at once.
    ASSERT_TRUE(p.toggleLoopRecord(loop));
    EXPECT_EQ(engine.getVoiceStatus(loop).recording, 1) << "the read-out shows the first press";
    ASSERT_TRUE(p.toggleLoopRecord(loop));
    EXPECT_EQ(engine.getVoiceStatus(loop).recording, 0) << "the second press stops what the first started";

    // A script plays and jumps.
    JuceRuntimeHostApi script(p);
    const int id = script.list().value.at(0);
    ASSERT_TRUE(script.play(id, true).ok);
    EXPECT_EQ(engine.getVoiceStatus(loop).playing, 1);
    ASSERT_TRUE(script.jump(id, 2.5).ok);
    EXPECT_NEAR(engine.getVoiceStatus(loop).positionSeconds, 2.5, 1e-6);

    // A strip edit of loop 1, then one of loop 2 (the selection moved).
    LoopSettingsPatch pan;
    pan.set(&LoopSettings::pan, -0.6);
    p.control().queueLoopPatch(loop, pan);
    LoopSettingsPatch rate;
    rate.set(&LoopSettings::playbackRate, 0.5);
    p.control().queueLoopPatch(host.loop(1), rate);
    EXPECT_EQ(engine.getVoiceStatus(loop).panTarget, -0.6);
    EXPECT_EQ(p.control().publishedLoopSettings(loop)->pan, -0.6) << "the first loop's edit is kept";
    EXPECT_EQ(p.control().publishedLoopSettings(host.loop(1))->playbackRate, 0.5);

    // Far more commands than the ring holds: none is refused.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(engine.jumpToSeconds(loop, 0.001 * (i % 1000)), EngineStatus::ok);
    EXPECT_EQ(engine.getCommandOverflowCount(), 0u);
    EXPECT_NEAR(engine.getVoiceStatus(loop).positionSeconds, 0.999, 1e-6);

    // Audio comes back: nothing fires again (the loop stays stopped from
    // recording and plays on from where it was put).
    host.start();
    host.waitBlocks(4);
    EXPECT_EQ(engine.getVoiceStatus(loop).recording, 0);
    EXPECT_EQ(engine.getVoiceStatus(loop).playing, 1);
    EXPECT_EQ(p.control().publishedLoopSettings(loop)->pan, -0.6);
}

} // namespace
} // namespace vesk
