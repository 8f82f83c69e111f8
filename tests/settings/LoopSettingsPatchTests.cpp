// Patches of loop settings: which fields an edit carries, how two edits of
// one loop fold together, and that applying a patch leaves every other
// field of the record alone.
#include "LoopSettingsPatch.h"
#include "ParamIndex.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

// Pan, volume, rate, input route 2 and the volume LFO all differ from a fresh record. A patch that
// wrongly carried any of them would overwrite the target's own values.
LoopSettings busyRecord()
{
    LoopSettings s;
    s.pan = 0.4;
    s.volumeDb = -3.0;
    s.playbackRate = 1.5;
    s.loopInputPercentByLoopNumber[2] = 30.0;
    s.lfos[ParamIndex::volume].enabled = true;
    return s;
}

TEST(LoopSettingsPatch, AnEditOfACopyCarriesOnlyTheFieldsItChanged)
{
    const LoopSettings before = busyRecord();
    struct Case
    {
        const char* what;
        void (*edit)(LoopSettings&);
        void (*check)(const LoopSettings& merged);
    };
    // Each case edits one field of a different kind: a double, an integer, a bool, an array
    // element and a whole LFO slot. For each, between must find exactly one changed field.
    const Case cases[] = {
        {"a scalar", [](LoopSettings& s) { s.sendBus1 = 0.7; },
         [](const LoopSettings& m) { EXPECT_EQ(m.sendBus1, 0.7); }},
        {"an integer", [](LoopSettings& s) { s.tapeStopMode = 2; },
         [](const LoopSettings& m) { EXPECT_EQ(m.tapeStopMode, 2); }},
        {"DAW sync", [](LoopSettings& s) { s.dawSyncEnabled = true; },
         [](const LoopSettings& m) { EXPECT_TRUE(m.dawSyncEnabled); }},
        {"an input percentage", [](LoopSettings& s) { s.loopInputPercentByLoopNumber[5] = 50.0; },
         [](const LoopSettings& m) { EXPECT_EQ(m.loopInputPercentByLoopNumber[5], 50.0); }},
        {"an LFO slot", [](LoopSettings& s) { s.lfos[ParamIndex::pan] = {true, true, -1.0, 1.0, 4.0, 0.0}; },
         [](const LoopSettings& m) { EXPECT_TRUE(m.lfos[ParamIndex::pan].enabled); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LoopSettings after = before;
        c.edit(after);
        const LoopSettingsPatch patch = LoopSettingsPatch::between(before, after);
        EXPECT_EQ(patch.fields.count(), 1u);

        // Meanwhile another surface moved pan, volume and an input route.
        LoopSettings target = before;
        // The target's pan, volume and input route 2 change after the copy was taken. Applying the
        // patch must keep them, showing the patch writes only its own field.
        target.pan = -0.9;
        target.volumeDb = -12.0;
        target.loopInputPercentByLoopNumber[2] = 80.0;
        patch.applyTo(target);
        c.check(target);
        EXPECT_EQ(target.pan, -0.9);
        EXPECT_EQ(target.volumeDb, -12.0);
        EXPECT_EQ(target.loopInputPercentByLoopNumber[2], 80.0);
        EXPECT_TRUE(target.lfos[ParamIndex::volume].enabled);
    }
    // Two equal records give an empty patch.
    EXPECT_TRUE(LoopSettingsPatch::between(before, before).empty());
}

TEST(LoopSettingsPatch, LaterEditsWinFieldByFieldAndWindowRequestsAccumulate)
{
    LoopSettingsPatch first;
    // The first patch sets pan and start and asks to move the start. The second sets pan again and
    // also the MIDI channel mode.
    first.set(&LoopSettings::pan, 0.5);
    first.set(&LoopSettings::loopStartSeconds, 2.0);
    first.moveStart = true;
    LoopSettingsPatch second;
    second.set(&LoopSettings::pan, -0.5);
    second.set(&LoopSettings::midiChannelMode, 3);
    // After the merge, pan takes the second patch's -0.5, while the start and the channel mode
    // from different patches are both kept.
    first.merge(second);

    LoopSettings target;
    target.volumeDb = -6.0;
    first.applyTo(target);
    EXPECT_EQ(target.pan, -0.5) << "the later edit of a field wins";
    EXPECT_EQ(target.loopStartSeconds, 2.0);
    EXPECT_EQ(target.midiChannelMode, 3);
    EXPECT_EQ(target.volumeDb, -6.0);
    // moveStart becomes startChanged when applied, and lengthChanged stays false because neither
    // patch asked for it.
    EXPECT_TRUE(target.startChanged);
    EXPECT_FALSE(target.lengthChanged);

    // A whole record replaces every field but never cancels a window move
    // still waiting in the target.
    LoopSettings whole;
    whole.pan = 0.1;
    // The whole-record patch resets loopStartSeconds from 2.0 back to the default 0.0, yet the
    // pending startChanged survives.
    LoopSettingsPatch::whole(whole).applyTo(target);
    EXPECT_EQ(target.pan, 0.1);
    EXPECT_EQ(target.loopStartSeconds, 0.0);
    EXPECT_TRUE(target.startChanged);
}

} // namespace
} // namespace vesk
