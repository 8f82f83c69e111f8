// The first-run greeting: the embedded flute lands in loop 1 with seconds
// 5..15 selected, once; the marker decides later starts.
#include "CapturingLogger.h"
#include "TempSettingsFolder.h"
#include "VeskProcessor.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

TEST(FirstRun, FluteLoadsOnceAndAFalseOrMissingMarkerLoadsItAgain)
{
    test::TempSettingsFolder folder(false);
    const auto marker = folder.folder.getChildFile("first_run_bootstrap.json");
    // Three passes, each of which must load the flute: no marker at all, a marker whose
    // default_flute_loaded is false, and a marker holding only the text true. The marker is
    // deleted at the top of every pass, so the true marker written by one pass does not reach the
    // next.
    for (const char* previous : {static_cast<const char*>(nullptr), "{\"default_flute_loaded\": false}", "true"})
    {
        marker.deleteFile();
        if (previous != nullptr)
        {
            // The marker is written into the settings folder, so the folder has to exist first.
            folder.folder.createDirectory();
            marker.replaceWithText(previous);
        }
        // Declared before the processor, the logger catches the lines logged while the processor
        // is built and is destroyed after it, which keeps the logger order intact.
        test::CapturingLogger log;
        VeskProcessor processor;
        ASSERT_EQ(processor.getLoops().size(), 1u);
        EXPECT_FALSE(log.contains("[VESK] First-run embedded flute import loaded."))
            << "the greeting waits for the first prepare";
        processor.prepareToPlay(48000.0, 1024);
        EXPECT_TRUE(log.contains("[VESK] First-run embedded flute import loaded."))
            << (previous ? previous : "no marker") << ": " << log.lines().joinIntoString(" | ");
        ASSERT_EQ(processor.getLoops().size(), 1u);
        const auto& loop = processor.getLoops()[0];
        // 35 s at 48 kHz is 1,680,000 frames; a shorter buffer cannot hold the selected music and
        // its padding.
        EXPECT_GT(loop.audioLeft.size(), 35u * 48000u) << "at least 15 s of music plus 20 s of padding";
        juce::AudioBuffer<float> block(2, 1024);
        block.clear();
        juce::MidiBuffer midi;
        processor.processBlock(block, midi); // the window move applies here
        const auto window = processor.getEngine().getLoopWindow(loop.voice);
        ASSERT_TRUE(window.ok());
        // Seconds 5..15 of the sample sit at 15..25 s of the loop, so the music begins 10 s into
        // the buffer.
        EXPECT_NEAR(window.value.startSeconds, 15.0, 1e-9) << "seconds 5..15 of the sample";
        EXPECT_NEAR(window.value.endSeconds, 25.0, 1e-9);
        const auto published = processor.control().publishedLoopSettings(loop.voice);
        ASSERT_TRUE(published.has_value());
        EXPECT_NEAR(published->loopStartSeconds, 15.0, 1e-9) << "the settings show the selected window";
        EXPECT_NEAR(published->loopLengthSeconds, 10.0, 1e-9);
        EXPECT_EQ(processor.getEngine().getVoiceStatus(loop.voice).playing, 0) << "never starts playback";
        // After a successful import the marker must say it is done; the passes above only load the
        // flute because this flag was not yet true.
        EXPECT_TRUE(marker.loadFileAsString().contains("\"default_flute_loaded\": true"));
    }

    // The marker now holds true, so this instance skips the import; loop 1 keeps its empty 80 s
    // buffer, 80 × 44100 = 3,528,000 frames at the new rate.
    test::CapturingLogger log;
    VeskProcessor later;
    later.prepareToPlay(44100.0, 512);
    EXPECT_TRUE(log.contains("[VESK] First-run embedded flute import skipped (already completed)."));
    EXPECT_EQ(later.getLoops()[0].audioLeft.size(), 80u * 44100u) << "loop 1 starts empty";
}

// A host's plug-in scan creates an instance and never prepares it; a host
// opening a project restores its state before the first prepare. Neither may
// use up the greeting: the next instance that is really played gets it.
TEST(FirstRun, ScanOrRestoredProjectLeavesTheGreetingForTheNextRealStart)
{
    test::TempSettingsFolder folder(false);
    const auto marker = folder.folder.getChildFile("first_run_bootstrap.json");
    marker.deleteFile();

    // Holds the state of an instance that was never prepared; the second block restores it as a
    // project would.
    juce::MemoryBlock session;
    {
        test::CapturingLogger log;
        VeskProcessor scanned; // created and dropped, as by a scan
        scanned.getStateInformation(session);
        EXPECT_FALSE(log.contains("[VESK] First-run embedded flute import loaded."));
    }
    // Neither building nor saving an unprepared instance may create the marker.
    EXPECT_FALSE(marker.exists());
    ASSERT_GT(session.getSize(), 0u);

    {
        test::CapturingLogger log;
        VeskProcessor project;
        // The state is restored before the first prepare, so the prepare keeps the project's loop
        // 1 rather than importing the flute.
        project.setStateInformation(session.getData(), static_cast<int>(session.getSize()));
        project.prepareToPlay(48000.0, 1024);
        EXPECT_FALSE(log.contains("[VESK] First-run embedded flute import loaded."))
            << "a restored project keeps its own loop 1";
        ASSERT_EQ(project.getLoops().size(), 1u);
        // The restored loop 1 is the plain empty 80 s loop: 80 × 48000 = 3,840,000 frames.
        EXPECT_EQ(project.getLoops()[0].audioLeft.size(), 80u * 48000u);
    }
    EXPECT_FALSE(marker.exists());

    // With still no marker, the first instance that is prepared without a restored state gets the
    // flute and writes the marker.
    test::CapturingLogger log;
    VeskProcessor firstReal;
    firstReal.prepareToPlay(48000.0, 1024);
    EXPECT_TRUE(log.contains("[VESK] First-run embedded flute import loaded."));
    EXPECT_TRUE(marker.existsAsFile());
}

} // namespace
} // namespace vesk
