// Presets on disk: "presets.json" read slot by slot (broken files and broken
// slots skipped with their log line), the current setup stored and stepped
// through, and the last preset applied on a newly created instance.
#include "CapturingLogger.h"
#include "PresetStore.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

/// The editor around a store: its settings file's "last_preset_index".
struct FakeEditorSettings
{
    // Held as a double, as a settings file would store it; the start-up test stores 0.2 to name
    // slot 0.
    std::optional<double> lastPresetIndex;
    // Counts every index write, so a test can assert that start-up applied a preset without
    // writing.
    int writes = 0;

    // The lambdas capture this, so this object must outlive every store given the environment.
    PresetStore::Environment environment()
    {
        PresetStore::Environment env;
        env.readLastPresetIndex = [this] { return lastPresetIndex; };
        env.writeLastPresetIndex = [this](int index)
        {
            lastPresetIndex = index;
            ++writes;
        };
        return env;
    }
};

// One well-formed preset entry: a name, globals with input_db -4, and by default one loop.
juce::String
validSlot(const juce::String& name,
          const juce::String& loops = "[{\"allocation_seconds\":2.5,\"loop_length_seconds\":1}]")
{
    return "{\"name\":\"" + name + "\",\"global\":{\"input_db\":-4},\"loops\":" + loops + "}";
}

TEST(PresetStore, BrokenFilesAndSlotsKeepTheDefaultsWithTheirLogLines)
{
    ProcessorHarness h;
    const juce::File file = h.folder.folder.getChildFile("presets.json");
    const juce::String path = file.getFullPathName();
    juce::StringArray twenty;
    for (int i = 0; i < 20; ++i)
        twenty.add(validSlot("Mine " + juce::String(i)));
    struct Case
    {
        const char* what;
        std::optional<juce::String> text; // none: no file
        juce::StringArray expectedLines;
        std::vector<std::string> names; // slots 0.. checked by name
        // Default slot names are one-based and two-digit, so the last of sixteen is "Preset 16".
        std::string lastName = "Preset 16";
    };
    // Per case: a missing file logs at debug level and keeps the defaults. A number root and
    // truncated JSON both log an invalid root. Twenty entries keep the first 16 and log the rest
    // as extra. A malformed entry keeps the default at its position, so "C" stays at slot 4. An
    // empty loops list is accepted, and the slot still ends with a loop.
    const std::vector<Case> cases{
        {"missing",
         std::nullopt,
         {"[presets][debug] presets file not found, using defaults: " + path},
         {"Preset 01"}},
        {"number",
         juce::String("5"),
         {"[presets] invalid JSON root, expected array: " + path},
         {"Preset 01"}},
        {"not json",
         juce::String("[{\"name\":"),
         {"[presets] invalid JSON root, expected array: " + path},
         {"Preset 01"}},
        {"twenty",
         "[" + twenty.joinIntoString(",") + "]",
         {"[presets][debug] loaded presets file: " + path + " entries=20",
          "[presets] ignoring extra entries beyond 16"},
         {"Mine 0", "Mine 1"},
         "Mine 15"},
        {"malformed ones",
         "[" + validSlot("A") + ",{\"name\":\"no global\",\"loops\":[]},5," +
             validSlot("B", "[5]") + "," + validSlot("C", "[]") + "]",
         {"[presets][debug] loaded presets file: " + path + " entries=5",
          "[presets] skipped malformed preset[1]", "[presets] skipped malformed preset[2]",
          "[presets] skipped malformed preset[3]"},
         {"A", "Preset 02", "Preset 03", "Preset 04", "C", "Preset 06"}},
    };
    for (const Case& c : cases)
    {
        // Each case starts from a deleted file, so the missing case really has none, and its log
        // is captured on its own.
        file.deleteFile();
        if (c.text)
            file.replaceWithText(*c.text);
        test::CapturingLogger log;
        FakeEditorSettings editor;
        PresetStore store(*h, editor.environment());
        store.load();
        EXPECT_EQ(log.lines(), c.expectedLines) << c.what << ":\n"
                                                << log.lines().joinIntoString("\n");
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(store.slot(static_cast<int>(i)).name, c.names[i]) << c.what << " slot " << i;
        EXPECT_EQ(store.slot(15).name, c.lastName) << c.what;
        EXPECT_EQ(store.currentIndex(), 0);
        // Every slot ends with at least one loop, including defaults and entries whose loops list
        // was empty.
        for (int i = 0; i < PresetStore::slotCount; ++i)
            EXPECT_GE(store.slot(i).loops.size(), 1u) << c.what << " slot " << i << " has a loop";
    }
}

TEST(PresetStore, ValuesAreClampedOrIgnoredWhileReadingAndALaterSaveWritesASoundFile)
{
    ProcessorHarness h;
    const juce::File file = h.folder.folder.getChildFile("presets.json");
    // Every value is outside its range or of the wrong type. The trailing string element stands in
    // place of a preset object.
    file.replaceWithText("[{\"name\":7,\"global\":{\"length_quantize_mode\":12,\"record_threshold_"
                         "db\":-500,\"record_chain_enabled\":1,"
                         "\"wet_db\":\"loud\",\"dry_db\":-8},\"loops\":[{\"allocation_seconds\":-1,"
                         "\"tape_stop_mode\":9,"
                         "\"midi_channel_mode\":40,\"note_mode\":-3,\"record_mode\":2,\"pan\":"
                         "\"left\",\"volume_db\":-7.5,"
                         "\"daw_sync_enabled\":1,\"loop_input_percent_by_loop_number\":[150,-5,50,"
                         "\"x\"]}]},\"rest is junk\"]");
    FakeEditorSettings editor;
    PresetStore store(*h, editor.environment());
    store.load();
    const PresetSlot& slot = store.slot(0);
    EXPECT_EQ(slot.name, "Preset 01") << "a name that is not a string";
    // Out-of-range numbers are clamped: quantize mode 12 to 6, threshold -500 to -120, tape stop 9
    // to 3, MIDI 40 to 17, note mode -3 to 0, record mode 2 to 1. Input percentages 150 and -5
    // become 100 and 0.
    EXPECT_EQ(slot.globals.lengthQuantizeMode, std::optional<std::uint8_t>(6));
    EXPECT_EQ(slot.globals.recordThresholdDb, std::optional<double>(-120.0));
    // The number 1 does not count as true, so both flags read false.
    EXPECT_EQ(slot.globals.recordChainEnabled, std::optional<bool>(false))
        << "booleans only from booleans";
    EXPECT_EQ(slot.globals.wetDb, GlobalSettings::initialValues().wetDb) << "a string is ignored";
    EXPECT_EQ(slot.globals.dryDb, std::optional<double>(-8.0));
    ASSERT_EQ(slot.loops.size(), 1u);
    const PresetLoop& loop = slot.loops[0];
    // An allocation of -1 is read as 60 s.
    EXPECT_EQ(loop.allocationSeconds, 60.0);
    EXPECT_EQ(loop.settings.tapeStopMode, 3);
    EXPECT_EQ(loop.settings.midiChannelMode, 17);
    EXPECT_EQ(loop.settings.noteMode, 0);
    EXPECT_EQ(loop.settings.recordMode, 1);
    EXPECT_EQ(loop.settings.pan, 0.0);
    EXPECT_EQ(loop.settings.volumeDb, -7.5);
    EXPECT_FALSE(loop.settings.dawSyncEnabled);
    EXPECT_EQ(loop.settings.loopInputPercentByLoopNumber[0], 100.0);
    EXPECT_EQ(loop.settings.loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_EQ(loop.settings.loopInputPercentByLoopNumber[2], 50.0);
    EXPECT_EQ(store.slot(1).name, "Preset 02") << "the junk element is skipped";

    // The save writes all 16 slots, so reloading logs entries=16. Names come first and loops start
    // with allocation_seconds; flags are written as booleans and modes as integers.
    ASSERT_TRUE(store.saveCurrent());
    const juce::String text = file.loadFileAsString();
    EXPECT_FALSE(text.containsChar('\n')) << "single-line JSON";
    test::CapturingLogger log;
    PresetStore again(*h, editor.environment());
    again.load();
    EXPECT_EQ(log.lines(), juce::StringArray("[presets][debug] loaded presets file: " +
                                             file.getFullPathName() + " entries=16"));
    const juce::var first = juce::JSON::parse(text)[0];
    EXPECT_EQ(first.getDynamicObject()->getProperties().getName(0).toString(), "name");
    EXPECT_EQ(first["loops"][0].getDynamicObject()->getProperties().getName(0).toString(),
              "allocation_seconds");
    EXPECT_TRUE(first["loops"][0]["daw_sync_enabled"].isBool());
    EXPECT_TRUE(first["loops"][0]["tape_stop_mode"].isInt());
}

TEST(PresetStore, StoreStepAndApplyOnANewInstance)
{
    // Both instances share one settings folder, so the second sees the file the first wrote.
    test::TempSettingsFolder shared; // one settings folder for both instances
    FakeEditorSettings editor;
    ProcessorHarness a;
    auto env = editor.environment();
    const juce::File folder = shared.folder;
    env.settingsFolder = [folder] { return folder; };

    // Two loops with their own settings, stored into slot 0.
    std::vector<PresetLoop> setup(2);
    setup[0].allocationSeconds = 3.0;
    setup[0].settings.loopLengthSeconds = 2.0;
    setup[0].settings.pan = -0.4;
    setup[1].allocationSeconds = 5.0;
    setup[1].settings.loopLengthSeconds = 4.0;
    setup[1].settings.volumeDb = -9.0;
    setup[1].settings.tapeStopMode = 2;
    ASSERT_TRUE(a->replaceLoopsFromPreset(setup));
    // Idle processing lets the processor take in the new loops before the store saves them.
    a.idle(1024);
    PresetStore store(*a, env);
    store.load();
    ASSERT_TRUE(store.saveCurrent());
    EXPECT_EQ(editor.lastPresetIndex, std::optional<double>(0.0));
    EXPECT_EQ(store.slot(0).loops.size(), 2u);

    // Stepping: up applies slot 1 (one default loop), down twice wraps to 15.
    ASSERT_TRUE(store.step(+1));
    EXPECT_EQ(store.currentIndex(), 1);
    EXPECT_EQ(editor.lastPresetIndex, std::optional<double>(1.0));
    ASSERT_EQ(a->getLoops().size(), 1u);
    EXPECT_EQ(a->getLoops()[0].audioLeft.size(), 60u * 48000u);
    ASSERT_TRUE(store.step(-1));
    ASSERT_TRUE(store.step(-1));
    EXPECT_EQ(store.currentIndex(), 15);
    EXPECT_EQ(store.currentName(), "Preset 16");

    // A new instance whose editor setting names slot 0 gets it at start-up,
    // without the index being written again; a second editor does not.
    editor.lastPresetIndex = 0.2;
    const int writesBefore = editor.writes;
    ProcessorHarness b;
    PresetStore first(*b, env);
    first.load();
    first.applyStartupPreset();
    EXPECT_EQ(first.currentIndex(), 0);
    // Applying at start-up must not write the index back.
    EXPECT_EQ(editor.writes, writesBefore);
    ASSERT_EQ(b->getLoops().size(), 2u);
    EXPECT_EQ(b->getLoops()[1].audioLeft.size(), 5u * 48000u);
    b.idle(1024);
    EXPECT_EQ(b->currentSettings(b.loop(0))->pan, -0.4);
    EXPECT_EQ(b->currentSettings(b.loop(1))->volumeDb, -9.0);
    EXPECT_EQ(b->currentSettings(b.loop(1))->tapeStopMode, 2);
    EXPECT_EQ(b->getGlobals().inputDb, a->getGlobals().inputDb);

    // After its loops are replaced, instance b no longer counts as fresh, so the second store's
    // start-up apply leaves its three loops.
    ASSERT_TRUE(b->replaceLoopsFromPreset(std::vector<PresetLoop>(3)));
    PresetStore second(*b, env);
    second.load();
    second.applyStartupPreset();
    EXPECT_EQ(second.currentIndex(), 0);
    EXPECT_EQ(b->getLoops().size(), 3u) << "only the first editor of a fresh instance applies";
}

TEST(PresetStore, SavingRenamesTheSlotBackAndAFailedWriteKeepsIt)
{
    ProcessorHarness h;
    FakeEditorSettings editor;
    const juce::File file = h.folder.folder.getChildFile("presets.json");
    juce::StringArray slots;
    for (int i = 0; i < 16; ++i)
        slots.add(validSlot(i == 3 ? "My lovely setup" : "Slot " + juce::String(i)));
    file.replaceWithText("[" + slots.joinIntoString(",") + "]");
    PresetStore store(*h, editor.environment());
    store.load();
    ASSERT_TRUE(store.apply(3, true));
    ASSERT_TRUE(store.saveCurrent());
    EXPECT_EQ(store.slot(3).name, "Preset 04");
    EXPECT_EQ(juce::JSON::parse(file.loadFileAsString())[3]["name"].toString(), "Preset 04");
    EXPECT_EQ(juce::JSON::parse(file.loadFileAsString())[2]["name"].toString(), "Slot 2");

    // A settings folder that cannot exist (a file is in its way).
    const juce::File blocked = h.folder.root.getChildFile("blocked");
    // A file where the folder should be makes the settings folder impossible to create.
    blocked.replaceWithText("a file");
    auto env = editor.environment();
    env.settingsFolder = [blocked] { return blocked.getChildFile("settings"); };
    PresetStore failing(*h, env);
    failing.load();
    ASSERT_TRUE(failing.apply(5, true));
    editor.lastPresetIndex.reset();
    const std::string before = failing.slot(5).name;
    test::CapturingLogger log;
    // The failed save returns false and logs the path. It leaves slot 5's name and loops as they
    // were and writes no last index.
    EXPECT_FALSE(failing.saveCurrent());
    EXPECT_TRUE(log.contains(
        "[presets] failed writing " +
        blocked.getChildFile("settings").getChildFile("presets.json").getFullPathName()))
        << log.lines().joinIntoString("\n");
    EXPECT_EQ(failing.slot(5).name, before);
    EXPECT_EQ(failing.slot(5).loops.size(), 1u) << "the slot keeps its previous content";
    EXPECT_FALSE(editor.lastPresetIndex.has_value());
}

} // namespace
} // namespace vesk
