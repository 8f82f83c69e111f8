// Edits of one loop from several surfaces landing before the same block,
// with audio on its own thread: each surface sends only the fields it
// changed, so none of them undoes another's.
#include "JuceRuntimeHostApi.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

TEST(ThreadedEdits, TheWindowsLfoToggleAndAScriptsSetKeepEachOthersFields)
{
    test::ThreadedHost host;
    VeskProcessor& p = *host;
    ASSERT_TRUE(p.addEmptyLoop().ok);
    JuceRuntimeHostApi script(p);
    const std::vector<int> ids = script.list().value;
    ASSERT_EQ(ids.size(), 2u);
    host.start();
    host.waitFrames(4800); // a publication: both loops' records are out

    // Everything below lands before the same block: processing is held.
    p.suspendProcessing(true);
    LoopPropsPatch pan;
    pan.pan = -0.7;
    ASSERT_TRUE(script.setLoop(ids[0], pan).ok);                                   // o.set first ...
    p.toggleLoopLfo(host.loop(0), ParamIndex::volume, true, 0.0, -24.0, 0.0, 0.1); // ... then the window
    p.toggleLoopLfo(host.loop(1), ParamIndex::pan, true, 0.0, -1.0, 1.0, 0.01);    // the window first ...
    LoopPropsPatch level;
    level.db = -9.0;
    ASSERT_TRUE(script.setLoop(ids[1], level).ok);                                 // ... then o.set
    p.suspendProcessing(false);
    host.waitFrames(4800);

    const auto first = p.control().publishedLoopSettings(host.loop(0));
    const auto second = p.control().publishedLoopSettings(host.loop(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->pan, -0.7) << "the script's pan survives the window's toggle";
    EXPECT_TRUE(first->lfos[ParamIndex::volume].enabled);
    EXPECT_TRUE(second->lfos[ParamIndex::pan].enabled) << "the window's LFO survives the script's set";
    EXPECT_EQ(second->volumeDb, -9.0);
    EXPECT_EQ(p.getEngine().getVoiceStatus(host.loop(1)).volumeTargetDb, -9.0);
}

TEST(ThreadedEdits, AScriptsFadeIsThePostRollOfTheNextTakeNotTheHeadsCrossfade)
{
    test::ThreadedHost host;
    VeskProcessor& p = *host;
    JuceRuntimeHostApi script(p);
    const int id = script.list().value.at(0);
    const VoiceHandle loop = host.loop(0);
    host.start();
    host.waitFrames(4800);
    const double crossfade = p.appliedSettings(loop)->settings.fadeTimeSeconds;

    LoopPropsPatch fade;
    fade.seconds = 10.0;
    fade.fade = 15.0;
    ASSERT_TRUE(script.setLoop(id, fade).ok);
    ASSERT_TRUE(script.record(id, true).ok);
    host.waitFrames(4800);
    EXPECT_DOUBLE_EQ(p.getEngine().getVoiceStatus(loop).recordFadeSeconds, 15.0) << "a 15 s post-roll on a 10 s loop";
    EXPECT_DOUBLE_EQ(p.appliedSettings(loop)->settings.fadeTimeSeconds, crossfade);
    EXPECT_DOUBLE_EQ(p.control().publishedLoopSettings(loop)->fadeTimeSeconds, crossfade);
    ASSERT_TRUE(script.record(id, false).ok);
}

} // namespace
} // namespace vesk
