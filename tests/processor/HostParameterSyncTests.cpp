// Host automation reaching the active loop, and the LFOs applied per block.
#include "HostParameterTable.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

// Looks the id up by a linear search of the parameter table and sets that index. FAIL() returns
// from this void function, so a misspelled id fails the test instead of doing nothing.
void setHost(VeskProcessor& p, const char* id, float value)
{
    for (int i = 0; i < hostParameterCount; ++i)
    {
        if (hostParameterSpecs()[static_cast<std::size_t>(i)].id == id)
        {
            p.setHostParameterValue(i, value);
            return;
        }
    }
    FAIL() << "no parameter " << id;
}

/// Loop 1 holds one second of a 1 kHz sine, plays, and is the active loop.
void recordedActiveLoop(ProcessorHarness& h)
{
    const VoiceHandle loop = h.loop(0);
    ASSERT_TRUE(h->toggleLoopRecord(loop));
    // 48000 frames are one second at 48 kHz, so the loop holds exactly 1000 cycles of the
    // 0.4-amplitude sine.
    h.play(48000, [](long long f) { return static_cast<float>(0.4 * std::sin(2.0 * 3.141592653589793 * 1000.0 * f / 48000.0)); });
    ASSERT_TRUE(h->toggleLoopRecord(loop));
    h.idle(9600);
    h->control().setActiveLoop(loop);
    h.idle(1024); // the first block after a switch only takes the baseline
}

// Counts sign changes in both directions, so 0.5 s of the 1 kHz loop gives about 1000; only ratios
// of two counts are tested.
int zeroCrossings(const std::vector<float>& x)
{
    int count = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        count += (x[i - 1] < 0.0f) != (x[i] < 0.0f) ? 1 : 0;
    return count;
}

// Used only as a ratio: 20·log10(after/before) is the change in dB.
double rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

TEST(HostAutomation, RateAndVolumeChangeWhatTheLoopPlays)
{
    ProcessorHarness h;
    recordedActiveLoop(h);
    const auto before = h.play(24000, nullptr).first;
    setHost(*h, "loop_rate", 2.0f);
    setHost(*h, "loop_volume_db", -12.0f);
    h.idle(4800); // rate and volume ramps settle
    const auto after = h.play(24000, nullptr).first;
    // Twice the crossings in the same 24000 frames means twice the frequency; 2.0 on the rate
    // parameter is one octave up.
    EXPECT_NEAR(zeroCrossings(after) / static_cast<double>(zeroCrossings(before)), 2.0, 0.05) << "an octave up";
    // -12 dB is an amplitude ratio of about 0.251.
    EXPECT_NEAR(20.0 * std::log10(rms(after) / rms(before)), -12.0, 0.5) << "12 dB down";
}

TEST(HostAutomation, BassFreqIsAMidiNoteAndTinyMovesAreIgnored)
{
    ProcessorHarness h;
    recordedActiveLoop(h);
    VeskProcessor& p = *h;
    const VoiceHandle loop = h.loop(0);
    // 45 is read as a MIDI note: 440 × 2^((45 − 69) / 12) = 440 / 4 = 110 Hz.
    setHost(p, "loop_bass_freq", 45.0f);
    h.idle(1024);
    EXPECT_NEAR(p.appliedSettings(loop)->settings.tapeBassFrequency, 110.0, 1e-9);

    // Setting exactly 1.0 first gives a known base, so the next two moves are measured from it.
    setHost(p, "loop_rate", 1.0f);
    h.idle(1024);
    setHost(p, "loop_rate", 1.00005f);
    h.idle(1024);
    EXPECT_EQ(p.appliedSettings(loop)->settings.playbackRate, 1.0) << "a move of 0.00005 is ignored";
    setHost(p, "loop_rate", 1.0002f);
    h.idle(1024);
    EXPECT_NEAR(p.appliedSettings(loop)->settings.playbackRate, 1.0002, 1e-4) << "a move of 0.0002 is applied";
}

TEST(HostAutomation, StartAndLengthInOneBlockMoveTheWindowOnce)
{
    ProcessorHarness h;
    recordedActiveLoop(h);
    VeskProcessor& p = *h;
    // Both values are set before the same block; the window that results is start 12 s and end 12
    // + 0.5 = 12.5 s.
    setHost(p, "loop_start_seconds", 12.0f);
    setHost(p, "loop_length_seconds", 0.5f);
    h.idle(1024);
    h.idle(1024);
    const auto w = p.getEngine().getLoopWindow(h.loop(0));
    ASSERT_TRUE(w.ok());
    EXPECT_NEAR(w.value.startSeconds, 12.0, 1e-3);
    EXPECT_NEAR(w.value.endSeconds, 12.5, 1e-3);
}

// With nothing selected the first loop is the active one (as the window
// selects it when it opens), so automation works with the window closed,
// also for values the host set before the first block.
TEST(HostAutomation, LoopSwitchNeverCopiesValuesAndNoSelectionMeansTheFirstLoop)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    // No block has run yet, so no loop is active; the value must still reach loop 1 once blocks
    // begin.
    setHost(p, "loop_volume_db", -20.0f); // before any block
    ASSERT_TRUE(p.addEmptyLoop().ok);
    const VoiceHandle one = h.loop(0);
    const VoiceHandle two = h.loop(1);
    h.idle(1024);
    EXPECT_NEAR(p.appliedSettings(one)->settings.volumeDb, -20.0, 1e-6) << "set before the first block";
    EXPECT_EQ(p.control().publishedActiveLoop(), one);

    setHost(p, "loop_pan", 0.8f); // nothing selected: loop 1 follows
    h.idle(1024);
    EXPECT_NEAR(p.appliedSettings(one)->settings.pan, 0.8, 1e-6);
    EXPECT_EQ(p.appliedSettings(two)->settings.pan, 0.0);

    // Two blocks follow the switch because the first one after it only takes the baseline of the
    // new loop.
    p.control().setActiveLoop(two);
    h.idle(1024);
    h.idle(1024);
    EXPECT_EQ(p.appliedSettings(two)->settings.pan, 0.0) << "loop 1's values are not copied into loop 2";
    setHost(p, "loop_pan", 0.3f);
    h.idle(1024);
    EXPECT_NEAR(p.appliedSettings(two)->settings.pan, 0.3, 1e-6);
    EXPECT_NEAR(p.appliedSettings(one)->settings.pan, 0.8, 1e-6);

    // Deleting the active loop (or clearing the selection) falls back to
    // the first loop, again without copying values across.
    ASSERT_TRUE(p.deleteLoop(two));
    // The first block after the deletion publishes loop 1 as active again; the pan check then
    // waits one more block, as after any switch.
    h.idle(1024);
    EXPECT_EQ(p.control().publishedActiveLoop(), one);
    h.idle(1024);
    EXPECT_NEAR(p.appliedSettings(one)->settings.pan, 0.8, 1e-6);
    setHost(p, "loop_pan", -0.6f);
    h.idle(1024);
    EXPECT_NEAR(p.appliedSettings(one)->settings.pan, -0.6, 1e-6);
}

TEST(Lfo, VolumeLfoSwitchedOnAtMinusTenDoesNotJump)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    const VoiceHandle loop = h.loop(0);
    auto s = *p.currentSettings(loop);
    s.volumeDb = -10.0;
    p.control().setLoopSettings(loop, s);
    h.idle(1024);
    // The range asked for is not used as given: the target's bounds come out 3.6 dB either side of
    // the current -10 dB, checked below without regard to which of min and max is lower.
    p.toggleLoopLfo(loop, 1, true, -10.0, -160.0, 12.0, 0.01);
    h.idle(1024);
    const LoopSettings& target = p.control().target().loopSettings.at(loop);
    EXPECT_TRUE(target.lfos[1].enabled);
    EXPECT_NEAR(std::min(target.lfos[1].min, target.lfos[1].max), -13.6, 1e-9);
    EXPECT_NEAR(std::max(target.lfos[1].min, target.lfos[1].max), -6.4, 1e-9);
    EXPECT_NEAR(p.appliedSettings(loop)->settings.volumeDb, -10.0, 0.01) << "no jump when switched on";
    // Adding 5 to the harness's seconds before the next block makes that block see a later point
    // of the sweep without running 5 s of audio.
    h.seconds += 5.0;
    h.idle(1024);
    const double later = p.appliedSettings(loop)->settings.volumeDb;
    EXPECT_GE(later, -13.6);
    EXPECT_LE(later, -6.4);
}

TEST(Lfo, LoopStartLfoMovesTheWindowAtMostEveryEighthOfASecond)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    const VoiceHandle loop = h.loop(0);
    h.idle(1024);
    auto s = *p.control().publishedLoopSettings(loop);
    s.loopStartSeconds = 10.0;
    s.loopLengthSeconds = 1.0;
    s.startChanged = s.lengthChanged = true;
    s.lfos[5] = {true, true, 0.0, 20.0, 2.0, 0.0}; // a fast, wide sweep of the start
    p.control().setLoopSettings(loop, s);
    int moves = 0;
    double lastStart = -1.0;
    // 94 blocks of 1024 frames are 96,256 frames, about 2.005 s at 48 kHz. One move per 0.125 s
    // allows 16, and the first applied start also counts as a change from the -1 placeholder,
    // hence at most 17.
    for (int block = 0; block < 94; ++block) // about two seconds
    {
        h.idle(1024);
        const WindowApplyRecord* applied = p.control().target().windowApplies.find(loop);
        const double start = applied != nullptr ? applied->window.startSeconds : -1.0;
        if (start != lastStart)
            ++moves;
        lastStart = start;
    }
    EXPECT_GE(moves, 8);
    EXPECT_LE(moves, 17) << "one move per 0.125 s at most over ~2 s";
}

TEST(Lfo, GlobalSlotOfLengthModeIsNeverEvaluated)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    GlobalSettings g = GlobalSettings::initialValues();
    // Slot 44 is enabled with a 0..6 range; if it were evaluated, lengthQuantizeMode would leave
    // 2.
    g.lengthQuantizeMode = 2;
    g.lfos[44] = {true, true, 0.0, 6.0, 1.0, 0.0};
    // min and max are both -20, so the wet level is -20 dB at any phase and can be compared
    // exactly.
    g.lfos[50] = {true, true, -20.0, -20.0, 1.0, 0.0};
    p.control().setGlobalSettings(g);
    h.idle(1024);
    h.seconds += 0.3;
    h.idle(1024);
    EXPECT_EQ(p.getGlobals().lengthQuantizeMode, 2) << "slot 44 is not evaluated";
    EXPECT_EQ(p.getGlobals().wetDb, -20.0) << "slot 50 drives the wet level";
    // The engine's wet gain shows the same -20 dB, so the LFO value reached the audio engine as
    // well as the globals.
    EXPECT_EQ(p.getEngine().getWetGainDb().value, -20.0);
}

} // namespace
} // namespace vesk
