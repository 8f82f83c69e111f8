// What a broken or hostile archive may never do: cost the running session
// when nothing in it can be read, make us read past an entry's declared size
// or beyond the total bound, reach outside the archive by an entry name, or
// destroy the previous archive through a save that fails half-way.
#include "ProcessorHarness.h"
#include "SessionArchive.h"
#include "SessionArchiveFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

/// Loop 1 of `h` holds known audio; returns a sample to compare later.
double markLoop(ProcessorHarness& h)
{
    std::vector<double> left(96000), right(96000);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 0.001 * static_cast<double>(i % 500);
    LoopDump dump{left.data(), right.data(), 96000, 0, 96000, 0, 96000, 48000, 48000};
    EXPECT_EQ(h->getEngine().restoreDump(h.loop(0), dump), EngineStatus::ok);
    h.idle(1024);
    return h->getLoops()[0].audioLeft[777];
}

TEST(SessionArchiveMends, AnArchiveWithNoReadableLoopKeepsTheSession)
{
    ProcessorHarness h;
    const VoiceHandle voice = h.loop(0);
    const double marked = markLoop(h);
    const auto wav = test::floatWav(4800, 2, [](int, int) { return 0.5f; });
    const auto file = test::writeZip(
        h.folder.root.getChildFile("broken.zip"),
        {{"loops/000.wav", test::textBytes("not audio")},
         {"loops/000.json", test::textBytes(test::loopJsonText(4800))},
         {"loops/001.wav", wav},
         {"manifest.json", test::textBytes(test::manifestText("[" + test::element(0) + "," +
                                                              test::element(1) + "]"))}});
    const auto result = loadSessionArchive(*h, file);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.fatalError, "No loop of the archive could be read: loop[0]: unreadable wav "
                                 "data | loop[1]: missing json entry");
    EXPECT_EQ(result.errors.size(), 2u);
    ASSERT_EQ(h->getLoops().size(), 1u);
    EXPECT_EQ(h.loop(0), voice);
    EXPECT_EQ(h->getLoops()[0].audioLeft[777], marked);
}

TEST(SessionArchiveMends, ZipBombsAreRefusedAndNothingChanges)
{
    ProcessorHarness h;
    const VoiceHandle voice = h.loop(0);
    const double marked = markLoop(h);
    const juce::File folder = h.folder.root;
    // 8 MB of silence deflates to a few kilobytes.
    const auto silence = test::floatWav(1 << 20, 2, [](int, int) { return 0.0f; });
    const auto manifest = test::textBytes(test::manifestText("[" + test::element(0) + "]"));
    const auto json = test::textBytes(test::loopJsonText(1 << 20));

    struct Case
    {
        const char* what;
        const char* patchedEntry;
        std::uint32_t declared;
        ArchiveLimits limits;
    };
    const std::vector<Case> cases{
        {"an entry declaring 3.9 GB", "loops/000.wav", 0xF0000000u, {}},
        {"more data than the entry declares", "loops/000.wav", 4096u, {}},
        {"a manifest larger than declared", "manifest.json", 16u, {}},
        {"an honest archive above the total bound", nullptr, 0u,
         ArchiveLimits{1u << 20, 1u << 20, 16}},
    };
    for (const Case& c : cases)
    {
        const auto file = test::writeZip(
            folder.getChildFile("bomb.zip"),
            {{"loops/000.wav", silence}, {"loops/000.json", json}, {"manifest.json", manifest}});
        ASSERT_LT(file.getSize(), 100000) << "the bomb is small on disk";
        if (c.patchedEntry != nullptr)
            test::patchDeclaredSize(file, c.patchedEntry, c.declared);
        const auto result = loadSessionArchive(*h, file, c.limits);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.fatalError, "Archive is too large") << c.what;
        ASSERT_EQ(h->getLoops().size(), 1u) << c.what;
        EXPECT_EQ(h.loop(0), voice) << c.what;
        EXPECT_EQ(h->getLoops()[0].audioLeft[777], marked) << c.what;
    }
}

TEST(SessionArchiveMends, EntryNamesNeverLeaveTheArchive)
{
    struct Case
    {
        const char* name;
        bool safe;
    };
    for (const Case& c :
         {Case{"loops/000.wav", true}, Case{"session_global.json", true}, Case{"../000.wav", false},
          Case{"loops/../../etc/passwd", false}, Case{"/etc/passwd", false},
          Case{"loops\\000.wav", false}, Case{"C:/x.wav", false}, Case{"loops//000.wav", false},
          Case{"./loops/000.wav", false}, Case{"", false}, Case{"loops/000.wav\n", false}})
        EXPECT_EQ(isSafeArchiveEntryName(c.name), c.safe) << c.name;

    // A global state path outside the archive is not followed: the default
    // name is read instead.
    ProcessorHarness h;
    const auto wav = test::floatWav(480, 2, [](int, int) { return 0.25f; });
    const auto file = test::writeZip(
        h.folder.root.getChildFile("escape.zip"),
        {{"loops/000.wav", wav},
         {"loops/000.json", test::textBytes(test::loopJsonText(480))},
         {"../session_global.json", test::textBytes("{\"inputDb\":-30}")},
         {"session_global.json", test::textBytes("{\"inputDb\":-7}")},
         {"manifest.json",
          test::textBytes("{\"schemaVersion\":2,\"globalStatePath\":\"../session_global.json\","
                          "\"loops\":[" +
                          test::element(0) + "]}")}});
    const auto result = loadSessionArchive(*h, file);
    ASSERT_TRUE(result.ok) << result.fatalError;
    EXPECT_EQ(readSessionGlobal(result.sessionGlobal).inputDb, std::optional<double>(-7.0));
}

/// A processor with two loops of seeded noise, 2 s each (768 kB WAVs, a
/// zip of about 1.4 MB: noise barely compresses).
void makeNoiseSession(ProcessorHarness& h)
{
    std::vector<PresetLoop> preset(2);
    for (auto& loop : preset)
    {
        loop.allocationSeconds = 2.0;
        loop.settings.loopLengthSeconds = 1.0;
    }
    ASSERT_TRUE(h->replaceLoopsFromPreset(preset));
    juce::Random random(1234);
    for (std::size_t i = 0; i < 2; ++i)
    {
        std::vector<double> left(96000), right(96000);
        for (std::size_t f = 0; f < left.size(); ++f)
        {
            left[f] = random.nextFloat() - 0.5f;
            right[f] = random.nextFloat() - 0.5f;
        }
        LoopDump dump{left.data(), right.data(), 96000, 0, 96000, 0, 96000, 48000, 48000};
        ASSERT_EQ(h->getEngine().restoreDump(h.loop(i), dump), EngineStatus::ok);
    }
}

/// In a child process: files may not grow past `limitBytes`; exit code 0
/// when the save fails at the zip with its text.
int saveWithFileSizeLimit(VeskProcessor& p, const juce::File& target,
                          const juce::File& temporaryRoot, rlim_t limitBytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = saveSessionArchive(p, target, {}, temporaryRoot);
    return !result.ok && result.error == "Failed to write zip archive" ? 0 : 1;
}

TEST(SessionArchiveMendsDeathTest, ASaveThatFailsHalfWayKeepsThePreviousArchive)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    ProcessorHarness h;
    makeNoiseSession(h);
    const juce::File folder = h.folder.root.getChildFile("archives");
    const juce::File temporaryRoot = h.folder.root.getChildFile("tmp");
    ASSERT_TRUE(folder.createDirectory().wasOk() && temporaryRoot.createDirectory().wasOk());
    const juce::File target = folder.getChildFile("set.zip");
    target.replaceWithText("the previous archive");

    // In a child whose files may not grow past 1 MB: every loop file fits,
    // the zip does not.
    EXPECT_EXIT(std::exit(saveWithFileSizeLimit(*h, target, temporaryRoot, 1u << 20)),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(target.loadFileAsString(), "the previous archive");
    EXPECT_EQ(folder.getNumberOfChildFiles(
                  juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1)
        << "no partial file left";
    EXPECT_EQ(temporaryRoot.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0)
        << "no temporary folder left";

    // Without the limit the same save replaces the old file whole.
    const auto saved = saveSessionArchive(*h, target, {}, temporaryRoot);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_GT(target.getSize(), 1 << 20);
    EXPECT_EQ(juce::ZipFile(target).getNumEntries(), 6);
    EXPECT_EQ(temporaryRoot.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 0);

    // A folder where the archive should be is no archive path.
    EXPECT_EQ(saveSessionArchive(*h, folder.getChildFile("dir.zip"), {}, temporaryRoot).error, "");
    folder.getChildFile("taken.zip").createDirectory();
    EXPECT_EQ(saveSessionArchive(*h, folder.getChildFile("taken.zip"), {}, temporaryRoot).error,
              "Invalid archive path");
}

} // namespace
} // namespace vesk
