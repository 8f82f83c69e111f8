// The first take's length, with audio on its own thread: a loop whose first
// pass never wrapped becomes exactly as long as what was recorded up to the
// moment the stop took effect, wherever in a block the key press landed.
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace vesk
{
namespace
{

using namespace std::chrono_literals;

TEST(FirstPassTrim, TheFirstTakeEndsWhereTheStopTookEffect)
{
    // Long blocks back to back: a press from the message thread almost
    // always lands while a block is being processed.
    test::ThreadedHost host(4096, 1us);
    VeskProcessor& p = *host;
    const VoiceHandle loop = host.loop(0);
    p.setPostRoll(loop, 0.0); // nothing is written after the stop
    host.setInput([](long long frame) { return 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(frame))); });
    host.start();
    host.waitBlocks(2);

    ASSERT_TRUE(p.toggleLoopRecord(loop));
    host.waitBlocks(12); // about a second
    std::this_thread::sleep_for(3ms);
    ASSERT_TRUE(p.toggleLoopRecord(loop));
    host.waitBlocks(4);
    host.stop();

    const VoiceStatus status = p.getEngine().getVoiceStatus(loop);
    ASSERT_EQ(status.status, EngineStatus::ok);
    EXPECT_EQ(status.recording, 0);
    const double frame = 1.0 / 48000.0;
    const auto window = p.getEngine().getLoopWindow(loop);
    ASSERT_TRUE(window.ok());
    // What was recorded past the window's end: with the post-roll off, only
    // the recorder's 10 ms fade-out after the stop point (480 frames and
    // the one post-roll frame); more is a part of the take that was heard
    // but cut off.
    const LoopSamples& recorded = p.getLoops().find(loop)->audioLeft;
    const auto end = static_cast<std::size_t>(std::llround(window.value.endSeconds * 48000.0));
    std::size_t cutOff = 0;
    for (std::size_t i = end; i < std::min(recorded.size(), end + 3 * 4096); ++i)
        cutOff = recorded[i] != 0.0 ? i - end + 1 : cutOff;
    EXPECT_LE(cutOff, 480u + 1u + 2u) << "frames recorded past the first take's end";
    EXPECT_NEAR(p.control().publishedLoopSettings(loop)->loopLengthSeconds,
                window.value.endSeconds - window.value.startSeconds, frame);
}

} // namespace
} // namespace vesk
