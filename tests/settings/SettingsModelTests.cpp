// The settings model: ParamIndex writes, slot mapping, labels, conversions,
// engine clamps and the key tables of every format.
#include "GlobalSettings.h"
#include "LoopSettings.h"
#include "ParamIndex.h"
#include "SettingsChoices.h"
#include "SettingsKeys.h"
#include "SettingsMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace vesk
{
namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(LoopSettingsDefaults, FreshLoopHasTheDocumentedValues)
{
    const LoopSettings s;
    EXPECT_DOUBLE_EQ(s.postHighpassFrequencyHz, 10.0) << "inaudible, below the offered 20..18000";
    // The bass frequency is stored in Hz, as the frequency of note 36.
    EXPECT_DOUBLE_EQ(s.tapeBassFrequency, midiNoteToHz(36));
    EXPECT_DOUBLE_EQ(s.loopLengthSeconds, 60.0);
    EXPECT_DOUBLE_EQ(s.fadeTimeSeconds, 0.1);
    EXPECT_DOUBLE_EQ(s.noteAttackSeconds, 2.0);
    // A fresh loop has no pending window move and no LFO worth saving.
    EXPECT_FALSE(s.lengthChanged || s.startChanged || s.changed || s.dawSyncEnabled);
    for (const LfoSettings& lfo : s.lfos)
        EXPECT_FALSE(lfo.isWorthStoring());
}

TEST(GlobalSettingsMerge, AbsentFieldsChangeNothingAndPresentOnesReplace)
{
    GlobalSettings remembered = GlobalSettings::initialValues();
    const GlobalSettings before = remembered;
    // An empty GlobalSettings has no fields present, so merging it changes nothing. Below, only
    // the two set fields replace, and dryDb keeps its initial -6.
    remembered.mergeFrom(GlobalSettings{});
    EXPECT_EQ(remembered, before);

    GlobalSettings update;
    update.wetDb = -3.0;
    update.recordChainEnabled = true;
    remembered.mergeFrom(update);
    EXPECT_EQ(remembered.wetDb, -3.0);
    EXPECT_EQ(remembered.recordChainEnabled, true);
    EXPECT_EQ(remembered.dryDb, -6.0);
}

TEST(GlobalSettingsMerge, RememberedTempoAndThresholdAreClamped)
{
    struct Case
    {
        double bpm, threshold, expectedBpm, expectedThreshold;
    };
    // The tempo is held to 1..300, with NaN giving 120. The threshold is held to -120..0, with NaN
    // giving -120.
    for (const Case& c : std::vector<Case>{{0.0, 5.0, 1.0, 0.0},
                                           {500.0, -200.0, 300.0, -120.0},
                                           {nan, nan, 120.0, -120.0},
                                           {97.5, -30.0, 97.5, -30.0}})
    {
        GlobalSettings g;
        g.lengthQuantizeBpm = c.bpm;
        g.recordThresholdDb = c.threshold;
        g.clampRemembered();
        EXPECT_DOUBLE_EQ(*g.lengthQuantizeBpm, c.expectedBpm) << c.bpm;
        EXPECT_DOUBLE_EQ(*g.recordThresholdDb, c.expectedThreshold) << c.threshold;
    }
}

TEST(ParamIndexSetter, IntegerFieldsRoundHalfToEvenAndSwitchesFlipAtOneHalf)
{
    struct Case
    {
        int index;
        double value;
        double expected;
    };
    // Switches flip to 1 at exactly 0.5. Integers round half to even, so 2.5 gives 2, 3.5 gives 4
    // and -0.5 gives 0. 1e300 saturates at the int32 maximum.
    const std::vector<Case> cases{
        {ParamIndex::dawSync, 0.49, 0.0},     {ParamIndex::dawSync, 0.5, 1.0},
        {ParamIndex::midiChannel, 2.6, 3.0},  {ParamIndex::midiChannel, 2.5, 2.0},
        {ParamIndex::midiChannel, 3.5, 4.0},  {ParamIndex::tapeStop, 1.4999, 1.0},
        {ParamIndex::noteMode, -0.5, 0.0},    {ParamIndex::recordMode, 0.5000001, 1.0},
        {ParamIndex::tapeStop, 1e300, 2147483647.0},
    };
    for (const Case& c : cases)
    {
        LoopSettings s;
        ASSERT_TRUE(setLoopParam(s, c.index, c.value)) << c.index;
        EXPECT_EQ(*getLoopParam(s, c.index), c.expected) << "index " << c.index << " value " << c.value;
    }
}

TEST(ParamIndexSetter, WritesTheAddressedFieldAndRaisesWindowFlags)
{
    LoopSettings s;
    EXPECT_TRUE(setLoopParam(s, ParamIndex::volume, -12.0));
    EXPECT_EQ(s.volumeDb, -12.0);
    // recordKeep writes bufferKeepGain and recordNew writes inputWriteGain. Neither raises a
    // window flag.
    EXPECT_TRUE(setLoopParam(s, ParamIndex::recordKeep, 0.25));
    EXPECT_EQ(s.bufferKeepGain, 0.25) << "2 is Record Keep";
    EXPECT_TRUE(setLoopParam(s, ParamIndex::recordNew, 0.75));
    EXPECT_EQ(s.inputWriteGain, 0.75) << "3 is Record New";
    EXPECT_FALSE(s.lengthChanged || s.startChanged);

    // Setting the length raises only lengthChanged. Setting the start then raises startChanged and
    // leaves the length as written.
    setLoopParam(s, ParamIndex::loopLength, 4.0);
    EXPECT_TRUE(s.lengthChanged);
    EXPECT_FALSE(s.startChanged);
    setLoopParam(s, ParamIndex::loopStart, 1.0);
    EXPECT_TRUE(s.startChanged);
    EXPECT_EQ(s.loopLengthSeconds, 4.0);
    EXPECT_EQ(s.loopStartSeconds, 1.0);

    // Every per-loop index reads back what was written (double fields).
    for (int index = 0; index < ParamIndex::firstInputSlot; ++index)
    {
        LoopSettings t;
        ASSERT_TRUE(setLoopParam(t, index, 1.0)) << index;
        EXPECT_EQ(*getLoopParam(t, index), 1.0) << index;
    }
}

TEST(ParamIndexSetter, GlobalAndOutOfRangeIndicesAndNaNIntegersAreIgnored)
{
    const LoopSettings reference;
    // The labels below show 43 and 58 as global indices, while 59 and 1000 lie past the end. Each
    // must be refused and leave the record equal to a fresh one.
    for (int index : {-1, 43, 44, 50, 58, 59, 1000})
    {
        LoopSettings s;
        EXPECT_FALSE(setLoopParam(s, index, 1.0)) << index;
        EXPECT_EQ(s, reference) << index;
    }
    LoopSettings s;
    s.midiChannelMode = 5;
    // NaN cannot be rounded to an integer or switch, so it is refused and the old mode 5 stays.
    EXPECT_FALSE(setLoopParam(s, ParamIndex::midiChannel, nan));
    EXPECT_FALSE(setLoopParam(s, ParamIndex::dawSync, nan));
    EXPECT_EQ(s.midiChannelMode, 5);
}

TEST(InputSlots, MapThroughTheListSkippingTheLoopItself)
{
    // The loops are numbered 1, 3 and 4. A loop's input slots list the other loops in list order
    // and skip the loop itself.
    const std::vector<LoopRef> list{{makeVoiceHandle(1, 0), 1}, {makeVoiceHandle(1, 1), 3},
                                    {makeVoiceHandle(1, 2), 4}};
    const VoiceHandle loop1 = list[0].voice;
    const VoiceHandle loop3 = list[1].voice;
    // Loop 1's slots 0 and 1 are loops 3 and 4, and slot 2 is empty. Slot 15 lies beyond the 15
    // slots.
    EXPECT_EQ(inputSlotLoopNumber(list, loop1, 0), 3);
    EXPECT_EQ(inputSlotLoopNumber(list, loop1, 1), 4);
    EXPECT_EQ(inputSlotLoopNumber(list, loop1, 2), std::nullopt);
    EXPECT_EQ(inputSlotLoopNumber(list, loop3, 0), 1);
    EXPECT_EQ(inputSlotLoopNumber(list, loop3, 1), 4);
    EXPECT_EQ(inputSlotLoopNumber(list, makeVoiceHandle(2, 0), 0), std::nullopt) << "unknown loop";
    EXPECT_EQ(inputSlotLoopNumber(list, loop1, -1), std::nullopt);
    EXPECT_EQ(inputSlotLoopNumber(list, loop1, 15), std::nullopt);

    LoopSettings s;
    // The value is stored under loop number minus one, so loop 3 uses index 2. It is clamped to
    // 0..100, so 150 becomes 100 and -5 becomes 0.
    EXPECT_TRUE(setLoopParam(s, ParamIndex::firstInputSlot, 150.0, list, loop1));
    EXPECT_EQ(s.loopInputPercentByLoopNumber[2], 100.0) << "stored under loop number 3, clamped";
    EXPECT_TRUE(setLoopParam(s, ParamIndex::firstInputSlot + 1, -5.0, list, loop1));
    EXPECT_EQ(s.loopInputPercentByLoopNumber[3], 0.0);
    const LoopSettings before = s;
    // A slot with no loop behind it, or an unknown loop, returns false and leaves the record as it
    // was.
    EXPECT_FALSE(setLoopParam(s, ParamIndex::firstInputSlot + 2, 50.0, list, loop1)) << "slot addresses nothing";
    EXPECT_FALSE(setLoopParam(s, ParamIndex::firstInputSlot, 50.0, list, makeVoiceHandle(9, 9)));
    EXPECT_EQ(s, before);

    // With the loop resolved, the label names its number. Without it, the slot index plus one is
    // used.
    EXPECT_EQ(paramIndexLabel(ParamIndex::firstInputSlot, inputSlotLoopNumber(list, loop1, 0)), "Input Loop 3");
    EXPECT_EQ(paramIndexLabel(ParamIndex::firstInputSlot + 4), "Input Loop 5") << "unknown loop: slot + 1";
}

TEST(ParamIndexLabels, NamesEveryIndexAndParamOutsideTheRange)
{
    EXPECT_EQ(paramIndexLabel(0), "Pan");
    EXPECT_EQ(paramIndexLabel(23), "Note Start %");
    EXPECT_EQ(paramIndexLabel(43), "Preset (hold z to save)");
    EXPECT_EQ(paramIndexLabel(58), "Global LFO");
    EXPECT_EQ(paramIndexLabel(59), "PARAM");
    EXPECT_EQ(paramIndexLabel(-3), "PARAM");
    std::set<std::string> distinct;
    for (int i = 0; i < ParamIndex::count; ++i)
    {
        // Input slots are skipped because their labels depend on the loop list.
        if (i < ParamIndex::firstInputSlot || i > ParamIndex::lastInputSlot)
        {
            EXPECT_TRUE(distinct.insert(paramIndexLabel(i)).second) << "duplicate label at " << i;
        }
    }
    // tapeStop and lengthMode are not evaluated by an LFO, while bassFreq and reverbModDepth are.
    EXPECT_FALSE(isLfoEvaluated(ParamIndex::tapeStop));
    EXPECT_FALSE(isLfoEvaluated(ParamIndex::lengthMode));
    EXPECT_TRUE(isLfoEvaluated(ParamIndex::bassFreq));
    EXPECT_TRUE(isLfoEvaluated(ParamIndex::reverbModDepth));
}

TEST(GlobalParamSetter, WritesPresentFieldsAndStoresLengthModeAsStored)
{
    GlobalSettings g;
    EXPECT_TRUE(setGlobalParam(g, ParamIndex::wet, -3.0));
    EXPECT_EQ(g.wetDb, -3.0);
    // Length mode 9 is stored as 6, as storedLengthQuantizeMode maps it. recordChain flips at 0.5
    // like a loop switch.
    EXPECT_TRUE(setGlobalParam(g, ParamIndex::lengthMode, 9.0));
    EXPECT_EQ(g.lengthQuantizeMode, 6);
    EXPECT_TRUE(setGlobalParam(g, ParamIndex::recordChain, 0.5));
    EXPECT_EQ(g.recordChainEnabled, true);
    // Preset and per-loop indices are not global fields, and dry was never set on this default
    // record, so reading it gives nothing.
    EXPECT_FALSE(setGlobalParam(g, ParamIndex::preset, 3.0));
    EXPECT_FALSE(setGlobalParam(g, ParamIndex::pan, 3.0));
    EXPECT_EQ(getGlobalParam(g, ParamIndex::dry), std::nullopt);
    EXPECT_EQ(getGlobalParam(g, ParamIndex::wet), -3.0);
}

TEST(ChoiceLabels, MatchTheEditorTexts)
{
    struct Case
    {
        std::string (*label)(std::int32_t);
        std::int32_t value;
        const char* expected;
    };
    // Unknown tape stop modes read "None". Channel modes at or below 0 read "NONE", 1 reads "ANY",
    // and n reads "CH n-1", capped at 16. Length mode 9 reads "UNQUANTIZED" even though it is
    // stored as 6.
    const std::vector<Case> cases{
        {tapeStopModeLabel, 0, "None"},         {tapeStopModeLabel, 3, "Start+Stop"},
        {tapeStopModeLabel, 7, "None"},         {tapeStopModeLabel, -1, "None"},
        {midiChannelModeLabel, -4, "NONE"},     {midiChannelModeLabel, 1, "ANY"},
        {midiChannelModeLabel, 2, "CH 1"},      {midiChannelModeLabel, 17, "CH 16"},
        {midiChannelModeLabel, 40, "CH 16"},    {noteModeLabel, 1, "One-shot"},
        {noteModeLabel, -2, "Mellotron"},       {recordModeLabel, 1, "Once"},
        {recordModeLabel, 0, "Continuous"},     {lengthQuantizeModeLabel, 2, "1/16"},
        {lengthQuantizeModeLabel, 6, "1"},      {lengthQuantizeModeLabel, 9, "UNQUANTIZED"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.label(c.value), c.expected) << c.value;
}

TEST(LengthQuantize, StoredModesAndStepsInSeconds)
{
    EXPECT_EQ(storedLengthQuantizeMode(9), 6) << "unknown modes count as a whole note";
    EXPECT_EQ(storedLengthQuantizeMode(-1), 6);
    EXPECT_EQ(storedLengthQuantizeMode(3), 3);
    // The step is the note fraction × 4 beats × 60 / BPM. Mode 2 at 120 BPM is 1/16 × 4 × 60/120 =
    // 0.125 s and mode 6 is 2 s. Mode 0 gives no step. Tempos are held to 1..300, so 0 becomes 1
    // and 1000 becomes 300.
    EXPECT_DOUBLE_EQ(lengthQuantizeStepSeconds(2, 120.0), 0.125);
    EXPECT_DOUBLE_EQ(lengthQuantizeStepSeconds(6, 120.0), 2.0);
    EXPECT_DOUBLE_EQ(lengthQuantizeStepSeconds(0, 120.0), 0.0);
    EXPECT_DOUBLE_EQ(lengthQuantizeStepSeconds(4, 0.0), 60.0) << "tempo clamped to 1 BPM";
    EXPECT_DOUBLE_EQ(lengthQuantizeStepSeconds(1, 1000.0), 1.0 / 32.0 * 4.0 * 60.0 / 300.0);
}

TEST(NoteConversion, NoteToHzAndBackWithEachCallersClamp)
{
    // The default clamp is 24..60, and non-positive or NaN input gives 36. The three-argument form
    // uses the range given, so with 0..127, 5000 Hz gives note 111.
    EXPECT_DOUBLE_EQ(midiNoteToHz(69), 440.0);
    EXPECT_NEAR(midiNoteToHz(36), 65.40639132514966, 1e-12);
    EXPECT_NEAR(midiNoteToHz(60), 261.6255653005986, 1e-12);
    EXPECT_EQ(hzToMidiNote(110.0), 45);
    EXPECT_EQ(hzToMidiNote(midiNoteToHz(24)), 24);
    EXPECT_EQ(hzToMidiNote(5000.0), 60) << "host/editor clamp";
    EXPECT_EQ(hzToMidiNote(5.0), 24);
    EXPECT_EQ(hzToMidiNote(0.0), 36);
    EXPECT_EQ(hzToMidiNote(-3.0), 36);
    EXPECT_EQ(hzToMidiNote(nan), 36);
    EXPECT_EQ(hzToMidiNote(5000.0, 0, 127), 111) << "archive reader range";
    EXPECT_EQ(hzToMidiNote(inf, 0, 127), 127);
}

TEST(EngineClamps, ApplyStepLimitsWhatReachesTheEngine)
{
    // -160 dB and below is silence and reaches the engine as -inf. Values above 12 are held at 12,
    // and NaN becomes 0.
    EXPECT_TRUE(isSilentVolumeDb(-160.0));
    EXPECT_FALSE(isSilentVolumeDb(-159.99));
    EXPECT_EQ(engineVolumeDb(-160.0), -inf);
    EXPECT_EQ(engineVolumeDb(-159.99), -159.99);
    EXPECT_EQ(engineVolumeDb(-inf), -inf);
    EXPECT_EQ(engineVolumeDb(inf), 12.0);
    EXPECT_EQ(engineVolumeDb(40.0), 12.0);
    EXPECT_EQ(engineVolumeDb(nan), 0.0);

    // The length has a floor of 0.005 s, which NaN also gets.
    EXPECT_EQ(engineLoopLengthSeconds(nan), 0.005);
    EXPECT_EQ(engineLoopLengthSeconds(0.0), 0.005);
    EXPECT_EQ(engineLoopLengthSeconds(3.0), 3.0);

    // The fade is held to a quarter of the second argument and, as the 50-at-100 case shows, to 10
    // s. NaN, infinite and negative fades become 0.
    EXPECT_EQ(engineFadeTimeSeconds(5.0, 1.0), 0.25) << "a quarter of the effective length";
    EXPECT_EQ(engineFadeTimeSeconds(50.0, 100.0), 10.0);
    EXPECT_EQ(engineFadeTimeSeconds(nan, 100.0), 0.0);
    EXPECT_EQ(engineFadeTimeSeconds(inf, 100.0), 0.0);
    EXPECT_EQ(engineFadeTimeSeconds(-1.0, 100.0), 0.0);

    LoopSettings s;
    s.tapeStopMode = 9;
    s.midiChannelMode = -3;
    s.noteMode = 4;
    s.recordMode = -1;
    s.loopInputPercentByLoopNumber[0] = 140.0;
    s.loopInputPercentByLoopNumber[1] = nan;
    s.pan = 7.0; // passes unclamped: the engine limits it
    // Tape stop is held at 3, channel mode at 0, note mode at 1 and record mode at 0. Input
    // percentages are held to 0..100, with NaN becoming 0.
    const LoopSettings c = applyEngineClamps(s, 60.0);
    EXPECT_EQ(c.tapeStopMode, 3);
    EXPECT_EQ(c.midiChannelMode, 0);
    EXPECT_EQ(c.noteMode, 1);
    EXPECT_EQ(c.recordMode, 0);
    EXPECT_EQ(c.loopInputPercentByLoopNumber[0], 100.0);
    EXPECT_EQ(c.loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_EQ(c.pan, 7.0);
}

TEST(KeyTables, RowsAreInFieldOrderAndEachColumnIsUnique)
{
    // Each row sits at its field's enum value, so a table can be indexed by field.
    for (int i = 0; i < loopFieldCount; ++i)
        EXPECT_EQ(static_cast<int>(loopFieldKeys[static_cast<std::size_t>(i)].field), i);
    for (int i = 0; i < globalFieldCount; ++i)
        EXPECT_EQ(static_cast<int>(globalFieldKeys[static_cast<std::size_t>(i)].field), i);

    // Rows with a null key in a column are skipped, because a field need not appear in every
    // format. Any key that is present must be unique within its column.
    auto expectUnique = [](auto rows, auto column, const char* name) {
        std::set<std::string> seen;
        for (const auto& row : rows)
        {
            if (const char* key = row.*column)
            {
                EXPECT_TRUE(seen.insert(key).second) << name << " key repeated: " << key;
            }
        }
    };
    expectUnique(loopFieldKeys, &LoopFieldKeys::state, "state");
    expectUnique(loopFieldKeys, &LoopFieldKeys::preset, "preset");
    expectUnique(loopFieldKeys, &LoopFieldKeys::archive, "archive");
    expectUnique(loopFieldKeys, &LoopFieldKeys::hostParam, "host");
    expectUnique(loopFieldKeys, &LoopFieldKeys::runtime, "runtime");
    expectUnique(globalFieldKeys, &GlobalFieldKeys::state, "global state");
    expectUnique(globalFieldKeys, &GlobalFieldKeys::preset, "global preset");
    expectUnique(globalFieldKeys, &GlobalFieldKeys::runtime, "global runtime");

    // The one field spelled differently in all three file formats.
    const LoopFieldKeys& bass = keysOf(LoopField::tapeBassFrequency);
    EXPECT_STREQ(bass.state, "tapeBassFrequency");
    EXPECT_STREQ(bass.archive, "tapeBassFrequencyHz");
    EXPECT_STREQ(bass.preset, "tape_bass_frequency_hz");
    EXPECT_STREQ(keysOf(LoopField::postLowpassFrequencyHz).archive, "postLowpassHz");
    EXPECT_STREQ(keysOf(GlobalField::lengthQuantizeBpm).preset, "quantize_bpm");
    EXPECT_STREQ(keysOf(GlobalField::reverbModDepthMs).runtime, "rv_mod_depth");
    // Input-slot ids are numbered from 1, so index 14 is slot 15.
    EXPECT_EQ(hostInputSlotParamId(0), "loop_input_slot_1");
    EXPECT_EQ(hostInputSlotParamId(14), "loop_input_slot_15");
    EXPECT_EQ(hostInputSlotParamId(15), "");

    // 28 loop host parameters have their own row; with the 15 input slots that is 43.
    int hostParams = 0;
    // Only rows with a host key count, and adding the 15 input slots must give the 43 host indices
    // 0..42.
    for (const auto& row : loopFieldKeys)
        hostParams += row.hostParam != nullptr ? 1 : 0;
    EXPECT_EQ(hostParams + 15, 43);
}

} // namespace
} // namespace vesk
