// The settings folder and the first-run marker on real files.
#include "CapturingLogger.h"
#include "SettingsFolder.h"
#include "TempSettingsFolder.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

// The temporary folder starts out absent, so settingsFolder() must create it on its first call;
// the marker is then written and read back through the same folder.
TEST(SettingsFolder, EnvironmentFolderIsCreatedAndMarkerWrittenThere)
{
    test::TempSettingsFolder temp(false);
    ASSERT_FALSE(temp.folder.exists());
    EXPECT_EQ(settingsFolder(), temp.folder);
    EXPECT_TRUE(temp.folder.isDirectory());

    EXPECT_FALSE(readFirstRunMarker()) << "missing marker: not loaded, silently";
    ASSERT_TRUE(writeFirstRunMarker());
    const auto marker = temp.folder.getChildFile("first_run_bootstrap.json");
    ASSERT_TRUE(marker.existsAsFile());
    const auto text = marker.loadFileAsString();
    EXPECT_TRUE(text.contains("\"default_flute_loaded\": true")) << text;
    // Together with the next check, this requires CR LF on every line end: at least one CR LF must
    // appear, and once every CR LF pair is removed, no LF may be left.
    EXPECT_TRUE(text.contains("\r\n")) << "CR LF line ends";
    EXPECT_FALSE(text.replace("\r\n", "").contains("\n")) << "no bare LF";
    EXPECT_TRUE(readFirstRunMarker());
}

TEST(SettingsFolder, InvalidMarkersCountAsNotLoadedWithTheirLogLine)
{
    struct Case
    {
        const char* content;
        const char* logLine;
    };
    // Every content must read as not loaded. A null logLine marks a well-formed marker that simply
    // says false, which is not an error and must log nothing.
    const Case cases[] = {
        {"{not json", "[VESK] First-run bootstrap marker invalid JSON; will retry import."},
        {"true", "[VESK] First-run bootstrap marker missing object; will retry import."},
        {"[1, 2]", "[VESK] First-run bootstrap marker missing object; will retry import."},
        {"{\"default_flute_loaded\": false}", nullptr},
        {"{\"default_flute_loaded\": \"yes\"}",
         "[VESK] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import."},
        {"{}", "[VESK] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import."},
    };
    for (const Case& c : cases)
    {
        // Each case gets a fresh folder and logger, so one case's marker file or log lines cannot
        // leak into the next.
        test::TempSettingsFolder temp;
        test::CapturingLogger log;
        temp.folder.getChildFile("first_run_bootstrap.json").replaceWithText(c.content);
        EXPECT_FALSE(readFirstRunMarker()) << c.content;
        // The failing message joins all captured lines so a mismatched log line shows what was
        // logged instead.
        if (c.logLine != nullptr)
            EXPECT_TRUE(log.contains(c.logLine)) << c.content << " logged: " << log.lines().joinIntoString("|");
        else
            EXPECT_TRUE(log.lines().isEmpty()) << c.content;
    }
}

TEST(SettingsFolder, UnwritableMarkerReportsThePath)
{
    test::TempSettingsFolder temp(false);
    test::CapturingLogger log;
    // A plain file where the folder should be: the folder cannot be created,
    // the path is still used, and the marker cannot be written (even as root).
    temp.root.createDirectory();
    // A plain file takes the folder's path, so a file inside it cannot be created whatever the
    // permissions. The log line must name the marker's full path.
    temp.folder.replaceWithText("not a folder");
    const auto marker = temp.folder.getChildFile("first_run_bootstrap.json");
    EXPECT_FALSE(writeFirstRunMarker());
    EXPECT_TRUE(log.contains("[VESK] First-run bootstrap marker write failed: " + marker.getFullPathName()));
}

TEST(SettingsFolder, ApplicationDataFolderThenWorkingDirectoryFallback)
{
    const auto home = juce::File::createTempFile("vesk-home");
    home.createDirectory();
    const auto oldHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    ::unsetenv("VESK_SETTINGS_DIR");
    ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto appData = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);

    EXPECT_EQ(settingsFolder(), appData.getChildFile("VESK"));
    EXPECT_TRUE(appData.getChildFile("VESK").isDirectory());

    // A plain file in the way: the folder falls back to the working directory.
    appData.getChildFile("VESK").deleteRecursively();
    appData.getChildFile("VESK").replaceWithText("in the way");
    const auto work = home.getChildFile("work");
    work.createDirectory();
    const auto previousCwd = juce::File::getCurrentWorkingDirectory();
    work.setAsCurrentWorkingDirectory();
    EXPECT_EQ(settingsFolder(), work.getChildFile("VESK"));
    EXPECT_TRUE(work.getChildFile("VESK").isDirectory());

    // The working directory and HOME are put back before the scratch directory is deleted.
    previousCwd.setAsCurrentWorkingDirectory();
    ::setenv("HOME", oldHome.toRawUTF8(), 1);
    home.deleteRecursively();
}

} // namespace
} // namespace vesk
