// Host automation meeting edits queued from other threads, with audio on its
// own thread: the host takes only the parameters it moved, and the settings
// remember what the engine took even when part of an apply is refused.
#include "HostParameterTable.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

using test::ThreadedHost;

int hostIndexOf(const char* id)
{
    for (int i = 0; i < hostParameterCount; ++i)
        if (hostParameterSpecs()[static_cast<std::size_t>(i)].id == id)
            return i;
    return -1;
}

/// Starts the host with loop 1 active and its host baseline taken.
void activeLoopRunning(ThreadedHost& host)
{
    host.start();
    host->control().setActiveLoop(host.loop(0));
    host.waitBlocks(3);
}

TEST(ThreadedHostParameters, AQueuedPanSurvivesAHostVolumeMoveInTheSameBlock)
{
    ThreadedHost host;
    activeLoopRunning(host);
    VeskProcessor& p = *host;
    const VoiceHandle loop = host.loop(0);

    // Both land before the same block: processing is held meanwhile.
    p.suspendProcessing(true);
    LoopSettings edit = *p.control().publishedLoopSettings(loop);
    edit.pan = 0.7; // the runtime or the grid
    p.control().setLoopSettings(loop, edit);
    p.setHostParameterValue(hostIndexOf("loop_volume_db"), -12.0f); // host automation
    p.suspendProcessing(false);
    host.waitFrames(4800); // a publication later

    const VoiceStatus status = p.getEngine().getVoiceStatus(loop);
    EXPECT_NEAR(status.panTarget, 0.7, 1e-9) << "the queued pan survives";
    EXPECT_NEAR(status.volumeTargetDb, -12.0, 1e-4) << "the host's volume arrives";
    EXPECT_NEAR(p.control().publishedLoopSettings(loop)->pan, 0.7, 1e-9);
    EXPECT_NEAR(p.appliedSettings(loop)->settings.pan, 0.7, 1e-9);
}

TEST(ThreadedHostParameters, ARefusedWindowDoesNotMakeLaterMovesRevertThePan)
{
    ThreadedHost host;
    activeLoopRunning(host);
    VeskProcessor& p = *host;
    const VoiceHandle loop = host.loop(0);

    // Pan and a window that cannot fit the 80 s buffer (30 s from 60 s on),
    // moved by the host in one block.
    p.suspendProcessing(true);
    p.setHostParameterValue(hostIndexOf("loop_pan"), 0.5f);
    p.setHostParameterValue(hostIndexOf("loop_start_seconds"), 60.0f);
    p.setHostParameterValue(hostIndexOf("loop_length_seconds"), 30.0f);
    p.suspendProcessing(false);
    host.waitBlocks(3);
    EXPECT_NEAR(p.getEngine().getVoiceStatus(loop).panTarget, 0.5, 1e-6) << "the engine took the pan";
    const auto window = p.getEngine().getLoopWindow(loop).value;
    EXPECT_NEAR(window.startSeconds, 10.0, 1e-9) << "and refused the window";

    // The next host move touches only the volume.
    p.setHostParameterValue(hostIndexOf("loop_volume_db"), -6.0f);
    host.waitBlocks(3);
    EXPECT_NEAR(p.getEngine().getVoiceStatus(loop).panTarget, 0.5, 1e-6) << "the pan stays where the host put it";
    EXPECT_NEAR(p.appliedSettings(loop)->settings.pan, 0.5, 1e-6) << "the settings record the pan the engine plays";
    host.waitFrames(4800); // a publication later
    const auto published = *p.control().publishedLoopSettings(loop);
    EXPECT_NEAR(published.pan, 0.5, 1e-6);
    EXPECT_NEAR(published.loopStartSeconds, 10.0, 1e-9) << "the published window is the one that plays";
}

} // namespace
} // namespace vesk
