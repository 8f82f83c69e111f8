// The state chunk's settings text: written, read back, and the older and
// odd texts hosts may hand us.
#include "StateJson.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

// Numbers 2, 5 and 7 differ from positions 0, 1 and 2, so tests can tell matching by number from
// matching by position.
const std::vector<LoopRef> loops{{makeVoiceHandle(1, 0), 2}, {makeVoiceHandle(1, 1), 5}, {makeVoiceHandle(1, 2), 7}};

// Builds a read context for the given loops with default-constructed and initial global settings,
// and with the last member left empty.
StateJsonContext contextFor(std::span<const LoopRef> list)
{
    return {list, GlobalSettings{}, GlobalSettings::initialValues(), {}};
}

TEST(StateJson, WrittenSettingsReadBackIdentically)
{
    PublishedControlState published;
    LoopSettings a;
    a.pan = -0.5;
    a.volumeDb = -7.25;
    a.tapeStopMode = 3;
    a.midiChannelMode = 17;
    a.dawSyncEnabled = true;
    a.loopInputPercentByLoopNumber[4] = 33.5;
    a.lfos[1] = {true, true, -13.6, -6.4, 4.0, 1.5};
    a.lfos[42] = {false, true, 0.0, 100.0, 8.0, 0.0};
    // Loop number 2 gets the edited settings, number 7 gets defaults and number 5 gets none, so
    // the text holds a null element for number 5.
    published.loops[loops[0].voice] = a;
    published.loops[loops[2].voice] = LoopSettings{};
    published.activeLoop = loops[2].voice;
    published.globals = GlobalSettings::initialValues();
    published.globals.wetDb = -3.0;
    published.globals.lengthQuantizeMode = 2;
    published.globals.recordChainEnabled = true;
    published.globals.lfos[50] = {true, true, -12.0, 0.0, 2.0, 0.25};

    HostParameterValues host{};
    // Each value is min + 0.25 * (i % 4) * (max - min). Index 5 gets a quarter of its range and
    // index 6 half, so the values cover several points of each range.
    for (std::size_t i = 0; i < host.size(); ++i)
        host[i] = hostParameterSpecs()[i].min + 0.25f * static_cast<float>(i % 4) *
                                                    (hostParameterSpecs()[i].max - hostParameterSpecs()[i].min);
    const auto text = buildStateJson(published, loops, host);
    // Key order in the text is checked as well as content.
    EXPECT_TRUE(text.contains("\n")) << "multi-line";
    EXPECT_LT(text.indexOf("\"schemaVersion\""), text.indexOf("\"activeLoopIndex\""));
    EXPECT_LT(text.indexOf("\"activeLoopNumber\""), text.indexOf("\"global\""));
    EXPECT_LT(text.indexOf("\"inputDb\""), text.indexOf("\"recordThresholdDb\""));

    // The read context knows the same three loops, so elements are matched back to their handles.
    const auto read = readStateJson(text, contextFor(loops));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->activeLoop, loops[2].voice);
    EXPECT_EQ(read->globals.wetDb, -3.0);
    EXPECT_EQ(read->globals.lengthQuantizeMode, 2);
    EXPECT_EQ(read->globals.recordChainEnabled, true);
    EXPECT_EQ(read->globals.lfos[50], published.globals.lfos[50]);
    ASSERT_EQ(read->loops.count(loops[0].voice), 1u);
    LoopSettings expected = a;
    // Reading marks loaded loop settings as changed, so the expectation sets that flag too.
    expected.changed = true;
    EXPECT_EQ(read->loops.at(loops[0].voice), expected);
    EXPECT_EQ(read->loops.count(loops[1].voice), 0u) << "a null element leaves the loop without settings";
    EXPECT_EQ(read->loops.count(loops[2].voice), 1u);

    EXPECT_LT(text.indexOf("\"loops\""), text.indexOf("\"hostParameters\""));
    // Host values are read from the same text by their own reader, apart from readStateJson.
    const auto hostRead = readHostParameterValues(text);
    for (std::size_t i = 0; i < host.size(); ++i)
    {
        ASSERT_TRUE(hostRead[i].has_value()) << hostParameterSpecs()[i].id;
        EXPECT_EQ(*hostRead[i], host[i]) << hostParameterSpecs()[i].id;
    }
}

// Host values: read by ID as stored (the parameter clamps when they are
// set); a chunk without them (older sessions) or with a wrong type gives no
// value for that parameter.
TEST(StateJson, HostParameterValuesReadByIdAndOptional)
{
    // With no hostParameters object at all, every entry is empty.
    const auto none = readHostParameterValues(R"({"schemaVersion": 2, "loops": []})");
    for (const auto& value : none)
        EXPECT_FALSE(value.has_value());

    // Entries follow hostParameterSpecs order. Index 0 gets nothing for its string, 1 and 7 hold
    // numbers, index 2 is absent from the text, and unknown_id matches no spec.
    const auto read = readHostParameterValues(
        R"({"hostParameters": {"loop_volume_db": -20, "loop_pan": "left", "loop_rate": 9, "loop_bass_freq": 45,
                               "unknown_id": 3}})");
    EXPECT_FALSE(read[0].has_value()) << "a string is no value";
    ASSERT_TRUE(read[1].has_value());
    EXPECT_EQ(*read[1], -20.0f);
    ASSERT_TRUE(read[7].has_value());
    EXPECT_EQ(*read[7], 9.0f) << "as stored";
    ASSERT_TRUE(read[hostIndexBassFreq].has_value());
    EXPECT_EQ(*read[hostIndexBassFreq], 45.0f);
    EXPECT_FALSE(read[2].has_value());
}

TEST(StateJson, SchemaVersionOneShiftsGlobalLfoIndicesPastTheInputSlots)
{
    // Under schema 1, index 30 lands in slot 45, 15 further on. Schema 2 keeps slot 30.
    const char* lfo = R"("global": {"lfos": [{"index": 30, "enabled": true, "initialized": true, "min": 1, "max": 2}]})";
    for (const auto& [schema, slot] : {std::pair{1, 45}, std::pair{2, 30}})
    {
        const auto text = "{\"schemaVersion\": " + juce::String(schema) + ", " + lfo + "}";
        const auto read = readStateJson(text, contextFor(loops));
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->globals.lfos[static_cast<std::size_t>(slot)].enabled) << "schema " << schema;
        EXPECT_EQ(read->globals.lfos[static_cast<std::size_t>(slot)].max, 2.0);
    }
}

TEST(StateJson, ActiveLoopNumberWinsOverIndexWhenItExists)
{
    auto active = [](const char* json) { return readStateJson(json, contextFor(loops))->activeLoop; };
    // Number 7 exists and wins over index 0. Number 9 is absent, so index 0 decides. -1 for both
    // gives no active loop, and index 3 is past the three loops.
    EXPECT_EQ(active(R"({"activeLoopNumber": 7, "activeLoopIndex": 0})"), loops[2].voice);
    EXPECT_EQ(active(R"({"activeLoopNumber": 9, "activeLoopIndex": 0})"), loops[0].voice);
    EXPECT_EQ(active(R"({"activeLoopNumber": -1, "activeLoopIndex": -1})"), std::nullopt);
    EXPECT_EQ(active(R"({"activeLoopIndex": 3})"), std::nullopt);
}

TEST(StateJson, LoopElementsMatchByNumberThenPositionAndIgnoreWrongTypes)
{
    // The first element is matched by number 7 to the third loop, and the second by its position 1
    // to the second loop.
    const auto read = readStateJson(R"({"loops": [
        {"loopNumber": 7, "pan": 0.5, "tapeStopMode": 2.9, "dawSyncEnabled": 1},
        {"pan": "left", "volumeDb": -4, "loopInputPercentByLoopNumber": [120, -3, "x", 50]}
    ]})",
                                    contextFor(loops));
    ASSERT_TRUE(read.has_value());
    const auto& seven = read->loops.at(loops[2].voice);
    EXPECT_EQ(seven.pan, 0.5);
    EXPECT_EQ(seven.tapeStopMode, 2) << "integers are truncated";
    EXPECT_FALSE(seven.dawSyncEnabled) << "only a JSON boolean sets the switch";
    const auto& second = read->loops.at(loops[1].voice); // position 1, no number
    EXPECT_EQ(second.pan, 0.0) << "a string is not a number";
    EXPECT_EQ(second.volumeDb, -4.0);
    // Route percentages are clamped to 0..100: 120 becomes 100 and -3 becomes 0.
    EXPECT_EQ(second.loopInputPercentByLoopNumber[0], 100.0);
    EXPECT_EQ(second.loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_EQ(second.loopInputPercentByLoopNumber[2], 0.0) << "a malformed element is skipped in place";
    EXPECT_EQ(second.loopInputPercentByLoopNumber[3], 50.0) << "later routes keep their loop numbers";
    EXPECT_TRUE(second.changed);
}

TEST(StateJson, MalformedRouteElementsKeepTheLoopsCurrentRouteAndPositions)
{
    LoopSettings current;
    current.loopInputPercentByLoopNumber[1] = 30.0;
    StateJsonContext context = contextFor(loops);
    // The current settings, with a 30 % route from loop 2, are returned for any loop handle.
    context.currentSettings = [&](VoiceHandle) { return std::optional<LoopSettings>(current); };
    const auto read = readStateJson(
        R"({"loops": [{"loopNumber": 2, "loopInputPercentByLoopNumber": [10, null, 70, {}, 90]}]})", context);
    ASSERT_TRUE(read.has_value());
    const auto& routes = read->loops.at(loops[0].voice).loopInputPercentByLoopNumber;
    EXPECT_EQ(routes[0], 10.0);
    EXPECT_EQ(routes[1], 30.0) << "null keeps the current route from loop 2";
    EXPECT_EQ(routes[2], 70.0) << "the route from loop 3 stays on loop 3";
    EXPECT_EQ(routes[3], 0.0);
    EXPECT_EQ(routes[4], 90.0) << "the route from loop 5 stays on loop 5";
}

TEST(StateJson, LfoIndicesOutOfEveryRangeAreSkipped)
{
    // 1e300 does not fit any integer: converting it first would be undefined.
    for (const char* index : {"1e300", "-1e300", "1e19", "9.3e18", "59", "-1", "43"})
    {
        const juce::String text = juce::String(R"({"schemaVersion": 2, "global": {"lfos": [{"index": )") + index +
                                  R"(, "enabled": true}]}, "loops": [{"loopNumber": 2, "lfos": [{"index": )" + index +
                                  R"(, "enabled": true}]}]})";
        const auto read = readStateJson(text, contextFor(loops));
        ASSERT_TRUE(read.has_value()) << index;
        int enabled = 0;
        // Enabled slots are counted over the global and the loop arrays together.
        for (const auto& slot : read->globals.lfos)
            enabled += slot.enabled ? 1 : 0;
        for (const auto& slot : read->loops.at(loops[0].voice).lfos)
            enabled += slot.enabled ? 1 : 0;
        // Only 43 is accepted, and in just one of the two LFO arrays, so the count is 1. 59, -1
        // and the huge values enable nothing.
        EXPECT_EQ(enabled, std::string(index) == "43" ? 1 : 0) << "index " << index;
    }
}

TEST(StateJson, TextsThatAreNotObjectsChangeNothing)
{
    // Each text, including an array and a bare boolean, must give no result at all.
    for (const char* text : {"", "[1,2]", "not json", "true"})
        EXPECT_FALSE(readStateJson(text, contextFor(loops)).has_value()) << text;
}

} // namespace
} // namespace vesk
