// What a script reads back with o.get, with audio on its own thread: the
// loop as the engine plays it, whichever surface changed it last (the
// window's drag, an LFO, the grid, the host), what the script itself just
// set, and loops reached by the numbers the window shows.
#include "JuceRuntimeHostApi.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

TEST(ScriptReadBack, OGetReportsTheLoopAsItPlaysWhoeverChangedItLast)
{
    test::ThreadedHost host;
    VeskProcessor& p = *host;
    JuceRuntimeHostApi script(p);
    host.start();
    host.waitFrames(4800);

    // The script's own values read back at once, window length included.
    LoopCreateOptions options;
    options.seconds = 3.0;
    options.pan = 0.3;
    options.db = -6.0;
    const int id = script.create(options).value;
    ASSERT_GT(id, 0);
    RuntimeLoopState state = script.getLoop(id).value;
    EXPECT_NEAR(state.seconds, 3.0, 1e-3) << "not the new loop's 60 s before the engine took the length";
    EXPECT_EQ(state.pan, 0.3);
    EXPECT_EQ(state.db, -6.0);
    const VoiceHandle loop = p.getLoops()[1].voice;

    // The window drags the circle to the left and down.
    LoopSettingsPatch drag;
    drag.set(&LoopSettings::pan, -1.0);
    drag.set(&LoopSettings::volumeDb, -20.0);
    p.control().queueLoopPatch(loop, drag);
    host.waitFrames(4800);
    state = script.getLoop(id).value;
    EXPECT_EQ(state.pan, -1.0) << "the drag, not the script's old 0.3";
    EXPECT_EQ(state.db, -20.0);

    // The grid sets the mix.
    GridLfoUpdate grid;
    grid.voice = loop;
    grid.pan = 0.75;
    grid.volumeDb = -3.0;
    p.gridLfoRequests().push(grid);
    host.waitFrames(4800);
    state = script.getLoop(id).value;
    EXPECT_EQ(state.pan, 0.75);
    EXPECT_EQ(state.db, -3.0);

    // A pan LFO runs: the read-back follows the engine as it moves.
    p.toggleLoopLfo(loop, ParamIndex::pan, true, 0.0, -1.0, 1.0, 0.01);
    host.waitFrames(9600);
    const double first = script.getLoop(id).value.pan;
    EXPECT_NEAR(first, p.getEngine().getVoiceStatus(loop).panTarget, 0.1);
    host.waitFrames(24000);
    EXPECT_NE(script.getLoop(id).value.pan, first) << "the LFO moved the pan";

    // The reverb as the plug-in has it, not zeros.
    const RuntimeEngineState engine = script.getEngine().value;
    const GlobalSettings globals = p.getGlobals();
    ASSERT_TRUE(globals.reverbInputLowpassHz.has_value());
    EXPECT_EQ(engine.rvLpf, *globals.reverbInputLowpassHz);
    EXPECT_GT(engine.rvLpf, 0.0);
}

TEST(ScriptReadBack, LoopNumbersNameTheLoopsTheWindowShows)
{
    test::ThreadedHost host;
    VeskProcessor& p = *host;
    JuceRuntimeHostApi script(p);
    ASSERT_EQ(script.list().value, (std::vector<int>{1}));
    // The session changes under the script: loop 1 goes, three come.
    ASSERT_TRUE(p.deleteLoop(host.loop(0)));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(p.addEmptyLoop().ok);
    const std::vector<int> ids = script.list().value;
    ASSERT_EQ(ids, (std::vector<int>{2, 3, 4})) << "script ids are never reused";
    for (int number = 1; number <= 3; ++number)
    {
        const HostValue<int> id = script.loopIdOfNumber(number);
        ASSERT_TRUE(id.ok) << id.error;
        const auto voice = p.getLoops()[static_cast<std::size_t>(number - 1)].voice;
        EXPECT_EQ(p.getLoops()[static_cast<std::size_t>(number - 1)].loopNumber, number);
        host.start();
        ASSERT_TRUE(script.play(id.value, true).ok);
        host.waitBlocks(3);
        host.stop();
        EXPECT_EQ(p.getEngine().getVoiceStatus(voice).playing, 1) << "o.play(o.loop(" << number << "))";
    }
    EXPECT_EQ(script.loopIdOfNumber(4).error, HostErrors::invalidLoopNumber);
}

} // namespace
} // namespace vesk
