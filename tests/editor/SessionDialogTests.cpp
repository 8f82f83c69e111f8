// The session archive's dialogs as the editor runs them at the end of the
// "O" and "I" holds: their titles, filters and suggested names, a chosen
// file saved or loaded with the ring's result and log lines, a cancelled
// dialog changing nothing. Audio runs on its own thread throughout.
#include "CapturingLogger.h"
#include "EditorTestSupport.h"
#include "ParamIndex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vesk
{
namespace
{

/// Ticks the window (as its timer does) until the session archive it is
/// writing or reading is done; false after a generous bound.
bool finishArchive(VeskEditor& editor, test::ManualClock& clock)
{
    // The bound is wall-clock time, while each pass sleeps 5 ms of real time and advances the
    // manual clock by one 60 Hz frame, so the editor sees time pass as it would under its timer
    // while background archive work gets real time to run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (editor.isSessionArchiveBusy() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.seconds += 1.0 / 60.0;
        editor.tick();
    }
    // The result is the busy flag itself, not the deadline, so a job that ends on the last pass
    // still counts as finished.
    return !editor.isSessionArchiveBusy();
}

TEST(SessionDialog, TitlesFiltersAndSuggestedNames)
{
    const juce::File documents("/home/musician/Documents");
    const juce::Time at(2026, 11, 3, 9, 7, 5, 0, true); // 3 December 2026, 09:07:05 local
    struct Case
    {
        bool save, standalone;
        juce::String title;
        juce::File initial;
    };
    // The two save cases carry the same timestamp in two formats: standalone uses an
    // underscore-separated four-digit year, hosted uses a dash and a two-digit year with no
    // separators, and loading suggests only the folder.
    const Case cases[] = {
        {true, true, "Save Session Archive", documents.getChildFile("vesk_20261203_090705.zip")},
        {true, false, "Save Session Archive", documents.getChildFile("vesk-261203090705.zip")},
        {false, true, "Load Session Archive", documents},
        {false, false, "Load Session Archive", documents},
    };
    for (const Case& entry : cases)
    {
        const SessionArchiveDialogSpec spec =
            sessionArchiveDialogSpec(entry.save, entry.standalone, at, documents);
        EXPECT_EQ(spec.title, entry.title);
        EXPECT_EQ(spec.filter, "*.zip");
        // Only the suggested file differs between save cases of the same kind, so the streamed
        // flags name the failing case.
        EXPECT_EQ(spec.initialFile, entry.initial) << entry.save << entry.standalone;
        EXPECT_EQ(spec.save, entry.save);
    }
}

TEST(SessionDialog, ChosenFilesAreSavedAndLoadedAndCancelledDialogsDoNothing)
{
    // TemporaryFile only supplies a unique path here: the directory is created next and removed
    // with deleteRecursively at the end of the test.
    const juce::TemporaryFile folderName;
    const juce::File folder = folderName.getFile();
    ASSERT_TRUE(folder.createDirectory());

    // What the next dialog answers, and what it was asked.
    juce::File answer;
    std::optional<SessionArchiveDialogSpec> asked;
    VeskEditorOptions options;
    // The callback answers synchronously with whatever `answer` holds at the time, so each dialog
    // is resolved inside openSessionArchiveDialog, and `asked` keeps the spec of the latest dialog
    // for the checks below.
    options.chooseArchive =
        [&](const SessionArchiveDialogSpec& spec, std::function<void(juce::File)> chosen)
    {
        asked = spec;
        chosen(answer);
    };

    test::ThreadedHost source;
    // Adding one loop gives the host two, so loop(1) is the second loop, and selecting it lets the
    // load check that the selection is restored.
    ASSERT_TRUE(source->addEmptyLoop().ok);
    source.start();
    test::ManualClock clock;
    auto editor = test::makeEditor(*source, clock, options);
    editor->selectLoop(source.loop(1));

    test::CapturingLogger log;
    // A default juce::File is the answer of a cancelled dialog.
    answer = juce::File();
    editor->openSessionArchiveDialog(true);
    // The spec is recorded even for a cancelled dialog, which shows the dialog was really opened.
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->title, "Save Session Archive");
    EXPECT_FALSE(editor->getHoldRing().isResultVisible()) << "a cancelled dialog saves nothing";
    EXPECT_TRUE(folder.findChildFiles(juce::File::findFiles, false).isEmpty());

    // The name has no extension, so the check below that "take.zip" exists proves the save appends
    // it.
    answer = folder.getChildFile("take");
    editor->openSessionArchiveDialog(true);
    // The save runs in the background, so the result ring and the file are checked only after
    // finishArchive reports the job done.
    ASSERT_TRUE(finishArchive(*editor, clock));
    EXPECT_TRUE(folder.getChildFile("take.zip").existsAsFile()) << "\".zip\" is added to the name";
    EXPECT_TRUE(editor->getHoldRing().isResultVisible());
    EXPECT_FALSE(editor->getHoldRing().isResultFailed()) << log.lines().joinIntoString("\n");
    EXPECT_EQ(editor->getHoldRing().getResultVerb(), "saving");
    EXPECT_EQ(editor->getHoldRing().getResultNoun(), "session");
    // The save is finished here, so the source host's audio thread is stopped before the second
    // instance is built.
    source.stop();

    // Into another instance with one loop: two loops come back, the second
    // selected as it was.
    test::ThreadedHost target;
    target.start();
    test::ManualClock targetClock;
    // Sharing `options` means the loader's dialogs go through the same callback, answering with
    // the same `answer` variable and overwriting `asked`.
    auto loader = test::makeEditor(*target, targetClock, options);
    answer = folder.getChildFile("take.zip");
    loader->openSessionArchiveDialog(false);
    ASSERT_TRUE(finishArchive(*loader, targetClock));
    // `asked` now holds the load dialog's spec, having replaced the save dialog's.
    EXPECT_EQ(asked->title, "Load Session Archive");
    // The target host starts with one loop, so two loops here means the archive's loops replaced
    // it rather than being appended.
    ASSERT_EQ(target->getLoops().size(), 2u);
    EXPECT_EQ(loader->getSelectedLoop(), target.loop(1));
    EXPECT_FALSE(loader->getHoldRing().isResultFailed()) << log.lines().joinIntoString("\n");
    EXPECT_EQ(loader->getHoldRing().getResultVerb(), "loading");

    // A file that is no archive: the failed result, the log line, the loops kept.
    const juce::File notZip = folder.getChildFile("notes.zip");
    // The name ends in ".zip" but the content is text, so the load has to fail on the content, not
    // on the extension.
    notZip.replaceWithText("not a zip");
    answer = notZip;
    // Clearing the log limits the search below to lines from this failed load.
    log.clear();
    loader->openSessionArchiveDialog(false);
    ASSERT_TRUE(finishArchive(*loader, targetClock));
    EXPECT_TRUE(loader->getHoldRing().isResultFailed());
    bool logged = false;
    for (const juce::String& line : log.lines())
        logged = logged || line.startsWith("[session_archive] load failed: ");
    EXPECT_TRUE(logged) << log.lines().joinIntoString("\n");
    // The failed load leaves the two loops from the previous load in place.
    EXPECT_EQ(target->getLoops().size(), 2u);
    target.stop();
    folder.deleteRecursively();
}

TEST(SessionDialog, TheStripsPagesGlobalsAndEditedValuesComeBackIntoAFreshEditor)
{
    const juce::TemporaryFile folderName;
    const juce::File folder = folderName.getFile();
    ASSERT_TRUE(folder.createDirectory());
    const juce::File archive = folder.getChildFile("strip.zip");
    VeskEditorOptions options;
    // The callback ignores the spec and always answers the same file, so the save and the later
    // load in another editor meet at that archive.
    options.chooseArchive = [&](const SessionArchiveDialogSpec&,
                                std::function<void(juce::File)> chosen) { chosen(archive); };
    // Shows the editor on the desktop and sends a key-down, an up-arrow press and a key-up through
    // its peer, which steps the strip's selected parameter up once.
    auto tapUp = [](VeskEditor& editor)
    {
        auto& peer = test::showOnDesktop(editor);
        peer.handleKeyUpOrDown(true);
        peer.handleKeyPress(juce::KeyPress(juce::KeyPress::upKey));
        peer.handleKeyUpOrDown(false);
    };

    test::ThreadedHost source;
    ASSERT_TRUE(source->addEmptyLoop().ok);
    source.start();
    test::ManualClock clock;
    auto editor = test::makeEditor(*source, clock, options);
    ParameterStrip& strip = editor->getParameterStrip();
    // With no loop selected the strip is on its global page, where the wet parameter lives.
    editor->selectLoop(std::nullopt);
    ASSERT_TRUE(strip.selectParam(ParamIndex::wet));
    tapUp(*editor);
    const double wetDb = *strip.cachedGlobals().wetDb;
    editor->selectLoop(source.loop(1));
    ASSERT_TRUE(strip.selectParam(ParamIndex::rate));
    tapUp(*editor);
    const double rate = strip.settingsOf(source.loop(1)).playbackRate;
    // The tapped rate must differ from 1.0, otherwise a load that reset the rate to 1.0 would
    // still pass the check below.
    ASSERT_NE(rate, 1.0);
    const int globalPage = strip.getGlobalPageIndex();
    const int loopPage = strip.getLoopPageIndex();
    // Nonzero page indices rule out both editors simply sitting on page 0.
    ASSERT_NE(globalPage, 0);
    ASSERT_NE(loopPage, 0);
    editor->openSessionArchiveDialog(true);
    ASSERT_TRUE(finishArchive(*editor, clock));
    ASSERT_TRUE(archive.existsAsFile());
    ASSERT_FALSE(editor->getHoldRing().isResultFailed());
    // The editor is destroyed before its host stops, so nothing from the first session is left
    // when the fresh editor loads.
    editor.reset();
    source.stop();

    test::ThreadedHost target;
    target.start();
    test::ManualClock targetClock;
    auto loader = test::makeEditor(*target, targetClock, options);
    loader->openSessionArchiveDialog(false);
    ASSERT_TRUE(finishArchive(*loader, targetClock));
    ASSERT_FALSE(loader->getHoldRing().isResultFailed());
    // After loading, the loop that was selected when saving (the second one) is selected again.
    ASSERT_EQ(loader->getSelectedLoop(), target.loop(1));
    ParameterStrip& loaded = loader->getParameterStrip();
    EXPECT_EQ(loaded.getGlobalPageIndex(), globalPage);
    EXPECT_EQ(loaded.getLoopPageIndex(), loopPage);
    EXPECT_EQ(loaded.selectedParam(), ParamIndex::rate);
    EXPECT_DOUBLE_EQ(*loaded.cachedGlobals().wetDb, wetDb);
    EXPECT_DOUBLE_EQ(loaded.settingsOf(target.loop(1)).playbackRate, rate);

    // The next step starts from the loaded rate, and the processor plays it
    // (to the host parameter's resolution: the step is also reported to the
    // host, whose value the processor takes back).
    tapUp(*loader);
    const double stepped = loaded.settingsOf(target.loop(1)).playbackRate;
    // Being above the loaded rate, and not just above the default, shows the step began from the
    // restored value.
    EXPECT_GT(stepped, rate);
    EXPECT_TRUE(test::waitUntil(target,
                                [&]
                                {
                                    const auto s =
                                        target->control().publishedLoopSettings(target.loop(1));
                                    // The published settings come from the processor, and the
                                    // tolerance follows the host parameter's resolution.
                                    return s && std::abs(s->playbackRate - stepped) < 1e-4;
                                }))
        << "published "
        << target->control()
               .publishedLoopSettings(target.loop(1))
               .value_or(LoopSettings{})
               .playbackRate
        << ", stepped " << stepped << ", loaded " << rate;
    loader.reset();
    target.stop();
    folder.deleteRecursively();
}

TEST(SessionDialog, TheWindowKeepsDrawingWhileTheArchiveIsWrittenAndRead)
{
    const juce::TemporaryFile folderName;
    const juce::File folder = folderName.getFile();
    ASSERT_TRUE(folder.createDirectory());
    const juce::File archive = folder.getChildFile("long.zip");
    VeskEditorOptions options;
    options.chooseArchive = [&](const SessionArchiveDialogSpec&, std::function<void(juce::File)> chosen)
    { chosen(archive); };

    // Four loops holding 10 s of noise each: a zip of some 5 MB.
    test::ThreadedHost source;
    // Each frame index is hashed into 0..2000, divided by 1000 and shifted down by 1, giving a
    // deterministic sample in [-1, 1] that changes from frame to frame.
    source.setInput([](long long f)
                    { return static_cast<float>((static_cast<unsigned>(f) * 2654435761u >> 8) % 2001) / 1000.0f - 1.0f; });
    // The host already has one loop, so loops are added until there are four.
    while (source->getLoops().size() < 4)
        ASSERT_TRUE(source->addEmptyLoop().ok);
    source.start();
    // All four loops start recording together, run for 10 × 48000 frames, and are then toggled off
    // together.
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(source->toggleLoopRecord(source.loop(i)));
    source.waitFrames(10 * 48000);
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(source->toggleLoopRecord(source.loop(i)));
    // Waiting four audio blocks gives the audio thread time to act on the stop toggles before the
    // editor is built.
    source.waitBlocks(4);

    test::ManualClock clock;
    auto editor = test::makeEditor(*source, clock, options);
    editor->openSessionArchiveDialog(true);
    // Back on the message thread at once: the zip is made in the background.
    ASSERT_TRUE(editor->isSessionArchiveBusy());
    EXPECT_TRUE(editor->getStatusToast().isVisible());
    EXPECT_TRUE(editor->getStatusToast().getText().startsWith("Saving session... "))
        << editor->getStatusToast().getText();
    int framesWhileBusy = 0;
    // Each pass paints a full snapshot and ticks one frame; the 100000 bound keeps a job that
    // never finishes from hanging the test.
    while (editor->isSessionArchiveBusy() && framesWhileBusy < 100000)
    {
        const juce::Image frame = editor->createComponentSnapshot(editor->getLocalBounds());
        EXPECT_EQ(frame.getWidth(), editor->getWidth());
        ++framesWhileBusy;
        clock.seconds += 1.0 / 60.0;
        editor->tick();
    }
    ASSERT_FALSE(editor->isSessionArchiveBusy());
    EXPECT_GT(framesWhileBusy, 0) << "the window drew while the zip was written";
    EXPECT_FALSE(editor->getHoldRing().isResultFailed());
    // Over 2 MB shows the four recorded loops were actually written into the zip.
    EXPECT_GT(archive.getSize(), 2 * 1000 * 1000);
    source.stop();

    // Read back into another instance: its loops stay until the archive is
    // read, then all four arrive at once.
    test::ThreadedHost target;
    target.start();
    test::ManualClock targetClock;
    auto loader = test::makeEditor(*target, targetClock, options);
    const std::size_t before = target->getLoops().size();
    loader->openSessionArchiveDialog(false);
    ASSERT_TRUE(loader->isSessionArchiveBusy());
    // While the archive is still being read, the target keeps its original loop count.
    EXPECT_EQ(target->getLoops().size(), before);
    EXPECT_TRUE(loader->getStatusToast().getText().startsWith("Loading session"));
    ASSERT_TRUE(finishArchive(*loader, targetClock));
    // All four loops from the archive arrive together and replace the target's original loop.
    EXPECT_EQ(target->getLoops().size(), 4u);
    EXPECT_FALSE(loader->getHoldRing().isResultFailed());
    target.stop();
    folder.deleteRecursively();
}

TEST(SessionDialog, ALoopChangedElsewhereAfterTheStripReadItIsSavedAsItPlays)
{
    const juce::TemporaryFile folderName;
    const juce::File folder = folderName.getFile();
    ASSERT_TRUE(folder.createDirectory());
    const juce::File archive = folder.getChildFile("elsewhere.zip");
    VeskEditorOptions options;
    options.chooseArchive = [&](const SessionArchiveDialogSpec&, std::function<void(juce::File)> chosen)
    { chosen(archive); };

    test::ThreadedHost source;
    ASSERT_TRUE(source->addEmptyLoop().ok);
    source.start();
    test::ManualClock clock;
    auto editor = test::makeEditor(*source, clock, options);
    // The strip reads loop 2, then the musician goes back to the global page.
    editor->selectLoop(source.loop(1));
    editor->selectLoop(std::nullopt);
    clock.seconds += 1.0 / 60.0;
    // One tick lets the editor process the selection changes before loop 2 is changed elsewhere.
    editor->tick();

    // A script or the grid moves loop 2 meanwhile.
    LoopSettingsPatch elsewhere;
    elsewhere.set(&LoopSettings::pan, -0.8);
    elsewhere.set(&LoopSettings::sendBus1, 0.6);
    // The patch goes to the host's control queue and not through the strip, so the strip's copy is
    // not updated by it.
    source->control().queueLoopPatch(source.loop(1), elsewhere);
    // The save must not start until the processor has applied and published the new pan.
    ASSERT_TRUE(test::waitUntil(source, [&] {
        const auto s = source->control().publishedLoopSettings(source.loop(1));
        return s && s->pan == -0.8;
    }));
    clock.seconds += 1.0 / 60.0;
    editor->tick();

    editor->openSessionArchiveDialog(true);
    ASSERT_TRUE(finishArchive(*editor, clock));
    ASSERT_FALSE(editor->getHoldRing().isResultFailed());
    editor.reset();
    source.stop();

    test::ThreadedHost target;
    target.start();
    test::ManualClock targetClock;
    auto loader = test::makeEditor(*target, targetClock, options);
    loader->openSessionArchiveDialog(false);
    ASSERT_TRUE(finishArchive(*loader, targetClock));
    ASSERT_EQ(target->getLoops().size(), 2u);
    // The settings are read from the target host, not from the loader's strip, so they show what
    // was actually restored.
    const auto loaded = target->currentSettings(target.loop(1));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->pan, -0.8) << "the archive holds the loop as it played, not the strip's old copy";
    EXPECT_EQ(loaded->sendBus1, 0.6);
    loader.reset();
    target.stop();
    folder.deleteRecursively();
}

} // namespace
} // namespace vesk
