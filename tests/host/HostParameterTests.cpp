// The 43 host parameters as a DAW sees them through VST3: IDs, names, order,
// ranges, defaults, and writes through the host's parameter interface.
#include "PluginHost.h"

#include <gtest/gtest.h>


namespace vesk::hosttest
{
namespace
{

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float min, max, defaultValue;
};

// Written out here rather than read from the plug-in's own table, so the test
// catches a wrong table too.
const ExpectedParameter expected[] = {
    {"loop_pan", "Pan", -1, 1, 0},
    {"loop_volume_db", "Volume", -160, 12, 0},
    {"loop_start_seconds", "Start", 0, 60, 0},
    {"loop_length_seconds", "Length", 0.005f, 60, 60},
    {"loop_record_new", "Record New", 0, 1, 1},
    {"loop_record_keep", "Record Keep", 0, 1, 1},
    {"loop_reverb_send", "Reverb", 0, 1, 0},
    {"loop_rate", "Rate", -4, 4, 1},
    {"loop_tape_bias", "Tape Bias", -2, 2, 0},
    {"loop_tape_gain", "Tape Gain", 0, 16, 0},
    {"loop_bass_freq", "Bass Freq", 24, 60, 36},
    {"loop_bass_boost", "Bass Boost", 0, 24, 0},
    {"loop_bass_q", "Bass Q", 0.25f, 4, 0.70710677f},
    {"loop_post_lpf_hz", "Post LPF", 20, 18000, 18000},
    {"loop_post_lpf_q", "Post LPF Q", 0, 1, 0.70710677f},
    {"loop_post_hpf_hz", "Post HPF", 20, 18000, 20}, // default 10 lies below: the host sees the minimum
    {"loop_post_hpf_q", "Post HPF Q", 0, 1, 0.70710677f},
    {"loop_note_attack", "Note Attack", 0, 20, 2},
    {"loop_note_decay", "Note Decay", 0, 20, 0.05f},
    {"loop_note_sustain", "Note Sustain", 0, 1, 1},
    {"loop_note_release", "Note Release", 0, 20, 2},
    {"loop_note_start_percent", "Note Start %", 0, 100, 0},
    {"loop_fade_time_seconds", "Fade Time", 0, 10, 0.1f},
    {"loop_tape_stop_mode", "Tape Stop", 0, 3, 0},
    {"loop_daw_sync_enabled", "DAW Sync", 0, 1, 0},
    {"loop_midi_channel_mode", "MIDI CH", 0, 17, 0},
    {"loop_note_mode", "Note Mode", 0, 1, 0},
    {"loop_record_mode", "Record Mode", 0, 1, 0},
};

/// JUCE's VST3 wrapper publishes each parameter under a hash of its string ID.
juce::String vst3IdOf(const juce::String& id)
{
    return juce::String(static_cast<int>(static_cast<juce::uint32>(id.hashCode()) & 0x7fffffff));
}

TEST(HostParameters, FortyThreeInHostOrderWithIdsNamesRangesAndDefaults)
{
    auto plugin = loadBuiltPlugin(48000.0, 1024);
    ASSERT_NE(plugin, nullptr);
    const auto& params = plugin->getParameters();
    // VST3 hosts also get the wrapper's own bypass switch, after ours.
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    ASSERT_EQ(params.size(), 44);
    EXPECT_EQ(params[43], bypass);

    for (int i = 0; i < 43; ++i)
    {
        ExpectedParameter e{};
        juce::String id, name;
        if (i < 28)
        {
            e = expected[i];
            id = e.id;
            name = e.name;
        }
        else
        {
            e = {nullptr, nullptr, 0, 100, 0};
            id = "loop_input_slot_" + juce::String(i - 27);
            name = "Input Loop " + juce::String(i - 27);
        }
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), vst3IdOf(id)) << "index " << i << " should be " << id;
        EXPECT_EQ(p->getName(100), name) << i;
        EXPECT_TRUE(p->isAutomatable()) << i;

        // The range is what the parameter's text reads at both ends.
        const float atMin = p->getText(0.0f, 100).getFloatValue();
        const float atMax = p->getText(1.0f, 100).getFloatValue();
        const float tolerance = 0.01f * std::max(1.0f, std::abs(e.max));
        EXPECT_NEAR(atMin, e.min, tolerance) << id;
        EXPECT_NEAR(atMax, e.max, tolerance) << id;
        const float defaultPlain = e.min + p->getDefaultValue() * (e.max - e.min);
        EXPECT_NEAR(defaultPlain, e.defaultValue, 0.002f * (e.max - e.min)) << id;
    }
}

TEST(HostParameters, HostWritesAreAcceptedAndReadBack)
{
    auto plugin = loadBuiltPlugin(48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    auto& params = plugin->getParameters();
    for (int i : {0, 1, 7, 10, 42})
    {
        params[i]->setValueNotifyingHost(0.25f);
        renderBlocks(*plugin, 512, 1, [](int, juce::int64) { return 0.0f; });
        EXPECT_NEAR(params[i]->getValue(), 0.25f, 0.01f) << "host index " << i;
    }
    plugin->releaseResources();
}

} // namespace
} // namespace vesk::hosttest
