// "ui-settings.json" on disk: reading each key with its defaults and log
// lines, and rewriting the whole file while keeping foreign keys.
#include "CapturingLogger.h"
#include "EditorSettings.h"
#include "SettingsFileIo.h"
#include "TempSettingsFolder.h"
#include "ThemePalette.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesk
{
namespace
{

// Tests the settings reader and writer against a real ui-settings.json in a temporary folder,
// while a capturing logger records what each call logs. The readers and writers take no path, yet
// they see what write() puts at file(), so the fixture's folder is where they look while it lives.
// write() stores raw text before the call under test, and the expectations check the returned
// values, the exact log lines and the bytes on disk. The cases cover a missing file, wrong types,
// unknown values, broken JSON, the layout of a rewrite, a failed write, and two threads writing
// while the main thread reads.
class EditorSettingsFile : public ::testing::Test
{
protected:
    // The one file every test here reads, writes or inspects, so its name must match the one the
    // settings code looks for.
    juce::File file() const { return folder.folder.getChildFile("ui-settings.json"); }
    // ASSERT_TRUE in a void helper returns only from this helper, so a failed write does not stop
    // the calling test; the expectations after it fail instead.
    void write(const juce::String& text) const { ASSERT_TRUE(file().replaceWithText(text)); }

    test::TempSettingsFolder folder;
    // Collects the log lines emitted during the test, so checks can ask for an exact message or
    // for none at all.
    test::CapturingLogger log;
};

TEST_F(EditorSettingsFile, MissingFileGivesDefaultsSilently)
{
    EXPECT_EQ(readThemeSetting(), themeSmile);
    EXPECT_TRUE(readShowHelpOnStartupSetting());
    EXPECT_EQ(readLastPresetIndexSetting(), -1);
    // An absent file is the normal first run, so unlike a file with bad contents it must produce
    // no log line at all.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().joinIntoString("\n");
}

TEST_F(EditorSettingsFile, ThemeNamesAreTrimmedAndCaseBlind)
{
    struct Case
    {
        const char* json;
        int theme;
        const char* logged; // nullptr: nothing logged
    };
    // Each case rewrites the whole file. Padding and capitals are ignored, an unknown string or a
    // non-string falls back to smile with a warning quoting the value (7 shows as '7'), and a
    // missing key falls back silently.
    const Case cases[] = {
        {R"({"theme": "  LIGHT "})", themeLight, nullptr},
        {R"({"theme": "Dark"})", themeDark, nullptr},
        {R"({"theme": "smile"})", themeSmile, nullptr},
        {R"({"theme": "blue"})", themeSmile,
         "[theme] unknown theme 'blue', defaulting to smile mode."},
        {R"({"theme": 7})", themeSmile, "[theme] unknown theme '7', defaulting to smile mode."},
        {R"({"other": 1})", themeSmile, nullptr},
    };
    for (const auto& c : cases)
    {
        // Clearing before each case keeps one case's warning from satisfying, or breaking, the
        // next case's check.
        log.clear();
        write(c.json);
        EXPECT_EQ(readThemeSetting(), c.theme) << c.json;
        if (c.logged != nullptr)
            EXPECT_TRUE(log.contains(c.logged)) << c.json << "\n"
                                                << log.lines().joinIntoString("\n");
        else
            EXPECT_TRUE(log.lines().isEmpty()) << c.json << "\n"
                                               << log.lines().joinIntoString("\n");
    }
}

TEST_F(EditorSettingsFile, HelpFlagAndPresetIndexTypes)
{
    // Wrong types: a string for the boolean falls back to true with a warning, while 2.6 for the
    // index is rounded to 3 rather than cut to 2.
    write(R"({"show_help_on_startup": "no", "last_preset_index": 2.6})");
    EXPECT_TRUE(readShowHelpOnStartupSetting());
    EXPECT_TRUE(
        log.contains("[ui-settings] invalid show_help_on_startup value, defaulting to true."));
    EXPECT_EQ(readLastPresetIndexSetting(), 3);

    // A real false is kept, but a numeric string for the index gives the not-set value -1 instead
    // of being parsed.
    write(R"({"show_help_on_startup": false, "last_preset_index": "4"})");
    EXPECT_FALSE(readShowHelpOnStartupSetting());
    EXPECT_EQ(readLastPresetIndexSetting(), -1) << "a string is not an index";

    write(R"({"last_preset_index": 5})");
    // A plain integer comes back unchanged.
    EXPECT_EQ(readLastPresetIndexSetting(), 5);
}

TEST_F(EditorSettingsFile, WritesKeepForeignKeysWithCrLfAndNoByteOrderMark)
{
    // The foreign key holds nested data that the three writes must carry through untouched, even
    // though each write rewrites the whole file.
    write(R"({"custom": {"a": [1, 2]}, "theme": "dark"})");
    ASSERT_TRUE(writeThemeSetting(themeLight));
    ASSERT_TRUE(writeShowHelpOnStartupSetting(false));
    ASSERT_TRUE(writeLastPresetIndexSetting(4));

    juce::MemoryBlock bytes;
    ASSERT_TRUE(file().loadFileAsData(bytes));
    const juce::String text = file().loadFileAsString();
    // More than three bytes guarantees that bytes[0] exists and that the file is more than a bare
    // UTF-8 byte-order mark.
    ASSERT_GT(bytes.getSize(), 3u);
    EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xEF) << "no UTF-8 byte-order mark";
    EXPECT_TRUE(text.contains("\r\n"));
    // Removing every CR LF pair and then finding any LF left would reveal a line ending in a bare
    // LF.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n')) << "every line ends in CR LF";

    const juce::var parsed = juce::JSON::parse(text);
    ASSERT_TRUE(parsed.isObject());
    EXPECT_EQ(parsed["theme"].toString(), "light");
    EXPECT_EQ(parsed["show_help_on_startup"], juce::var(false));
    EXPECT_EQ(static_cast<int>(parsed["last_preset_index"]), 4);
    // Comparing the serialised form checks that the nested value kept its structure, not just that
    // the key is present.
    EXPECT_EQ(juce::JSON::toString(parsed["custom"], true), R"({"a": [1, 2]})");
    // Reading back through the normal reader confirms that the CR LF layout is still accepted.
    EXPECT_EQ(readThemeSetting(), themeLight);
}

TEST_F(EditorSettingsFile, InvalidFileIsReplacedByAnObjectAtTheNextWrite)
{
    // An array, a truncated object and a bare literal all count as invalid, because only a parsed
    // object is taken as settings.
    for (const char* broken : {"[1, 2, 3]", "{\"theme\": ", "true"})
    {
        log.clear();
        write(broken);
        EXPECT_EQ(readThemeSetting(), themeSmile) << broken;
        EXPECT_TRUE(log.contains("[ui-settings] invalid JSON, using defaults.")) << broken;
        // The write must not merge into the broken content; it starts a fresh object that the next
        // lines parse.
        ASSERT_TRUE(writeThemeSetting(themeDark));
        const juce::var parsed = juce::JSON::parse(file());
        ASSERT_TRUE(parsed.isObject()) << broken;
        EXPECT_EQ(parsed["theme"].toString(), "dark");
    }
}

TEST_F(EditorSettingsFile, WriteFailureIsLoggedAndReported)
{
    // A folder that is not empty where the file should be: nothing can
    // replace it.
    ASSERT_TRUE(file().getChildFile("keep").create());
    // A failed write returns false rather than throwing, and the log line carries the full path of
    // the file.
    EXPECT_FALSE(writeThemeSetting(themeDark));
    EXPECT_TRUE(log.contains("[ui-settings] failed writing " + file().getFullPathName()))
        << log.lines().joinIntoString("\n");
}

TEST_F(EditorSettingsFile, TwoInstancesWritingAtOnceAlwaysLeaveAFileThatParses)
{
    // Two editors (one host process may hold several) change their keys at
    // the same moment while a third reads the file as it is on disk.
    constexpr int writes = 150;
    // Counts writes that returned false; it is atomic because both writer threads add to it.
    std::atomic<int> failures{0};
    // Drops to zero once both writers finish, which ends the reading loop on the main thread.
    std::atomic<int> writersRunning{2};
    std::thread themes([&] {
        for (int i = 0; i < writes; ++i)
            failures += writeThemeSetting(i % 2 == 0 ? themeDark : themeLight) ? 0 : 1;
        --writersRunning;
    });
    std::thread presets([&] {
        for (int i = 0; i < writes; ++i)
            failures += writeLastPresetIndexSetting(i % 16) ? 0 : 1;
        --writersRunning;
    });

    int reads = 0, broken = 0;
    juce::String brokenText;
    // Reads only while a writer is still running, so each read here can overlap a write.
    while (writersRunning > 0)
    {
        const juce::String text = readWholeFile(file());
        // Skipped reads are not counted, so the reads in the failure message are only those that
        // found content.
        if (text.isEmpty())
            continue; // not created yet
        ++reads;
        readThemeSetting(); // an instance reading while the others write
        juce::var parsed;
        // A torn file would show as a parse failure or as a non-object, such as a truncated
        // document.
        if (juce::JSON::parse(text, parsed).failed() || !parsed.isObject())
        {
            ++broken;
            brokenText = text;
        }
    }
    themes.join();
    presets.join();

    EXPECT_EQ(broken, 0) << "of " << reads << " reads; one was: " << brokenText;
    EXPECT_EQ(failures.load(), 0) << "a write that reached the disk was reported as failed\n"
                                  << log.lines().joinIntoString("\n");
    const juce::var last = juce::JSON::parse(file());
    ASSERT_TRUE(last.isObject());
    // Only one key is required, so the test does not demand that both writers' keys survive
    // together.
    EXPECT_TRUE(last.hasProperty("theme") || last.hasProperty("last_preset_index"));
    // Any reader that logged this line, including a writer reading the file before merging its
    // key, would have seen a torn file.
    EXPECT_FALSE(log.contains("[ui-settings] invalid JSON, using defaults."))
        << "a writer never reads a half-written file";
}

} // namespace
} // namespace vesk
