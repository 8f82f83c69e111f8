// MIDI channel acceptance and the control profile.
#include "DebugFlags.h"
#include "MidiDispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vesk
{
namespace
{

// Mode 1 accepts any channel and mode n above 1 accepts channel n-1, so channel 5 matches modes 1
// and 6.
TEST(MidiDispatch, ChannelModesAcceptTheirChannels)
{
    // A note on channel 5 reaches loops in mode 1 and mode 6 only.
    for (int mode = -2; mode <= 20; ++mode)
        EXPECT_EQ(midiChannelModeAccepts(mode, 5), mode == 1 || mode == 6) << mode;
    EXPECT_TRUE(midiChannelModeAccepts(40, 16)) << "modes above 17 count as 17";
    // Channels outside 1..16 are refused even in mode 1.
    EXPECT_FALSE(midiChannelModeAccepts(1, 0));
    EXPECT_FALSE(midiChannelModeAccepts(1, 17));
}

TEST(ControlProfile, ReadsTheEnvironmentCaseInsensitively)
{
    struct Case
    {
        const char* value;
        int profile;
    };
    // Names match regardless of case, and "LowCpu" and "low_cpu" both give profile 2. Unknown or
    // empty values fall back to profile 0.
    for (const Case& c : {Case{"smooth", 1}, Case{"SMOOTH", 1}, Case{"LowCpu", 2}, Case{"low_cpu", 2},
                          Case{"fast", 0}, Case{"", 0}})
    {
        ::setenv("VESK_CONTROL_PROFILE", c.value, 1);
        EXPECT_EQ(readControlProfile(), c.profile) << c.value;
    }
    ::unsetenv("VESK_CONTROL_PROFILE");
    EXPECT_EQ(readControlProfile(), 0);
    // Profile 0 uses 2048 frames, profile 1 half that, and profile 2 double.
    EXPECT_EQ(controlProfileFrames(0), 2048);
    EXPECT_EQ(controlProfileFrames(1), 1024);
    EXPECT_EQ(controlProfileFrames(2), 4096);
    // An empty value counts as on. A value starting with "0" counts as off, as does an unset
    // (null) one.
    EXPECT_TRUE(isDiagnosticValueOn("1"));
    EXPECT_TRUE(isDiagnosticValueOn(""));
    EXPECT_FALSE(isDiagnosticValueOn("0"));
    EXPECT_FALSE(isDiagnosticValueOn("0yes"));
    EXPECT_FALSE(isDiagnosticValueOn(nullptr));
}

} // namespace
} // namespace vesk
