// Session archives saved and loaded through real zip files: a whole session
// into a fresh instance, the saved layout, and the error texts for broken
// archives (each leaves the running session as it was).
#include "CapturingLogger.h"
#include "ProcessorHarness.h"
#include "SessionArchive.h"
#include "SessionArchiveFixtures.h"
#include "SettingsChoices.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

/// One loop of the session the round trip saves.
struct LoopSetup
{
    // Frames are counted at the 48 kHz engine rate. sourceRate goes into the dump's
    // sourceSampleRateHz, the four frame fields go into the dump's ranges, and playing picks play
    // or stop for the transport after the settings are applied.
    double allocationSeconds;
    std::uint32_t sourceRate;
    std::uint32_t recordedStart, recordedEnd, loopStart, loopEnd;
    bool playing;
};

/// Audio whose samples survive the float WAV exactly.
double sampleAt(std::size_t loop, std::size_t channel, std::size_t i)
{
    // The sum is rounded to float before it is widened back, so each value is exactly
    // representable in a 32-bit float WAV and a round trip can compare with ==. The channel and
    // loop offsets keep every loop and channel distinct: at i = 0, loop 0 channel 1 gives 0.1 (as
    // a float) and loop 2 channel 0 gives -0.04.
    return static_cast<double>(
        static_cast<float>(0.4 * std::sin(0.001 * static_cast<double>(i) * (loop + 1)) +
                           0.1 * static_cast<double>(channel) - 0.02 * loop));
}

void fillLoop(VeskProcessor& p, VoiceHandle voice, std::size_t loop, const LoopSetup& setup)
{
    // The dump covers the whole buffer the loop already has, so the allocation set by the preset
    // decides the frame count. LoopSetup's allocationSeconds is not read here.
    const std::size_t frames = p.getLoops().find(voice)->audioLeft.size();
    std::vector<double> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        left[i] = sampleAt(loop, 0, i);
        right[i] = sampleAt(loop, 1, i);
    }
    // Only the ranges and the source rate vary per setup. sampleRateHz stays at 48000 while
    // sourceSampleRateHz is 48000, 44100 or 96000.
    LoopDump dump;
    dump.left = left.data();
    dump.right = right.data();
    dump.frames = static_cast<std::uint32_t>(frames);
    dump.loopStartFrame = setup.loopStart;
    dump.loopEndFrame = setup.loopEnd;
    dump.recordedStartFrame = setup.recordedStart;
    dump.recordedEndFrame = setup.recordedEnd;
    dump.sampleRateHz = 48000;
    dump.sourceSampleRateHz = setup.sourceRate;
    // In gtest, a failing ASSERT inside a void helper returns from fillLoop only. The calling test
    // keeps running and is marked failed.
    ASSERT_EQ(p.getEngine().restoreDump(voice, dump), EngineStatus::ok);
}

TEST(SessionArchive, ThreeLoopsComeBackIntoAFreshInstanceSampleForSample)
{
    ProcessorHarness a;
    // At 48 kHz the allocations are 72000, 108000 and 144000 frames. Loop 1's recorded range ends
    // exactly at its allocation end, and loop 1 is also the one left stopped.
    const std::vector<LoopSetup> setups{{1.5, 48000, 1000, 70000, 5000, 40000, true},
                                        {2.25, 44100, 0, 108000, 20000, 100000, false},
                                        {3.0, 96000, 200, 143000, 300, 142000, true}};
    std::vector<PresetLoop> preset(setups.size());
    for (std::size_t i = 0; i < setups.size(); ++i)
    {
        preset[i].allocationSeconds = setups[i].allocationSeconds;
        preset[i].settings.loopLengthSeconds = 1.0;
    }
    std::string report;
    // If the preset is refused, report receives the reason and the assertion message prints it.
    ASSERT_TRUE(a->replaceLoopsFromPreset(preset, &report)) << report;
    for (std::size_t i = 0; i < setups.size(); ++i)
    {
        fillLoop(*a, a.loop(i), i, setups[i]);
        LoopSettings s = *a->currentSettings(a.loop(i));
        // For i = 0, 1, 2 this gives pan -0.6, -0.1, 0.4 and volume -2, -5, -8 dB. The rates are
        // 1.0, -0.5 and 1.5, so loop 1 checks that a negative rate survives the archive.
        s.pan = -0.6 + 0.5 * static_cast<double>(i);
        s.volumeDb = -2.0 - 3.0 * static_cast<double>(i);
        s.playbackRate = i == 1 ? -0.5 : 1.0 + 0.25 * static_cast<double>(i);
        s.sendBus1 = 0.3;
        s.tapeBias = 0.4;
        s.tapeStopMode = static_cast<std::int32_t>(i + 1);
        s.postLowpassFrequencyHz = 9000.0 + 1000.0 * static_cast<double>(i);
        s.midiChannelMode = static_cast<std::int32_t>(3 + i);
        s.noteMode = i == 2 ? 1 : 0;
        s.dawSyncEnabled = i == 0;
        // Each loop writes the percent for the next loop index (i+1)%3. Loop 0 sets index 1 to 25,
        // loop 1 sets index 2 to 50, and loop 2 sets index 0 to 75.
        s.loopInputPercentByLoopNumber[(i + 1) % 3] = 25.0 * static_cast<double>(i + 1);
        a->control().setLoopSettings(a.loop(i), s);
    }
    GlobalSettings g;
    g.inputDb = -3.0;
    g.dryDb = -9.5;
    g.wetDb = -12.0;
    g.lengthQuantizeMode = 4;
    g.lengthQuantizeBpm = 97.0;
    g.recordChainEnabled = true;
    g.recordThresholdDb = -40.0;
    g.reverbPredelayMs = 42.0;
    g.reverbDampingHz = 5500.0;
    a->control().setGlobalSettings(g);
    // 2048 idle frames run before the transport commands are sent.
    a.idle(2048);
    for (std::size_t i = 0; i < setups.size(); ++i)
        a->getEngine().transport(
            a.loop(i),
            static_cast<int>(setups[i].playing ? TransportAction::play : TransportAction::stop));
    a.idle(1024);
    std::string patternError;
    // The grid pattern has one event under key "3". It is later compared only after both sides are
    // parsed and reformatted.
    ASSERT_TRUE(a->setGridPatternText(
        R"({"3":{"durationSeconds":2.5,"events":[{"timeSeconds":0.25,"type":1,"midiNote":60,"normalizedA":0.5,"normalizedB":0.125}]}})",
        &patternError))
        << patternError;

    SessionArchiveSaveRequest request;
    // The page state {3, 12, true} is read back near the end of the test as
    // selectedGlobalParameter, selectedLoopParameter and loopMode.
    request.sessionGlobal =
        buildSessionGlobal(a->getGlobals(), a->gridPatternText(), {3, 12, true});
    request.selectedLoop = a.loop(1);
    // The chosen path has no extension. The expectation on the returned archive name shows that
    // the save adds ".zip".
    const juce::File chosen = a.folder.root.getChildFile("take");
    const auto saved = saveSessionArchive(*a, chosen, request);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.archive.getFileName(), "take.zip");

    // The layout: entries in order, single-line JSON, the manifest's keys.
    {
        // Entries come in manifest order: each loop's WAV then its JSON, then session_global.json,
        // and manifest.json last.
        juce::ZipFile zip(saved.archive);
        juce::StringArray names;
        for (int i = 0; i < zip.getNumEntries(); ++i)
            names.add(zip.getEntry(i)->filename);
        EXPECT_EQ(names.joinIntoString(","),
                  "loops/000.wav,loops/000.json,loops/001.wav,loops/001.json,"
                  "loops/002.wav,loops/002.json,session_global.json,manifest.json");
        std::unique_ptr<juce::InputStream> in(
            zip.createStreamForEntry(zip.getIndexOfFileName("manifest.json")));
        const juce::String text = in->readEntireStreamAsString();
        EXPECT_FALSE(text.containsChar('\n')) << text;
        // This is an exact prefix, so the manifest's key order and its ", " / ": " spacing are
        // part of the checked format.
        EXPECT_TRUE(text.startsWith("{\"schemaVersion\": 2, \"createdLocalDate\": \"")) << text;
        const juce::var manifest = juce::JSON::parse(text);
        EXPECT_EQ(static_cast<int>(manifest["loopCount"]), 3);
        EXPECT_EQ(static_cast<int>(manifest["selectedLoopIndex"]), 1);
        EXPECT_EQ(manifest["loops"][2]["jsonPath"].toString(), "loops/002.json");
    }

    // The fresh instance is idled before the load, so the archive replaces the default loop of a
    // running processor.
    ProcessorHarness b;
    b.idle(1024);
    const auto loaded = loadSessionArchive(*b, saved.archive);
    ASSERT_TRUE(loaded.ok) << loaded.fatalError;
    EXPECT_TRUE(loaded.errors.empty());
    EXPECT_EQ(loaded.manifestLoopCount, 3);
    EXPECT_EQ(loaded.loadedCount, 3);
    // Loading returns the global state only as sessionGlobal. The globals and the grid pattern
    // reach b only through this separate apply step.
    applySessionGlobal(*b, loaded.sessionGlobal);
    b.idle(1024);

    ASSERT_EQ(b->getLoops().size(), 3u);
    ASSERT_TRUE(loaded.loopToSelect.has_value());
    // The request selected a.loop(1), the manifest stored selectedLoopIndex 1, and that index is
    // mapped here to b's second voice.
    EXPECT_EQ(*loaded.loopToSelect, b.loop(1)) << "the selected loop comes back selected";
    EXPECT_EQ(loaded.loopUi.size(), 3u);
    for (std::size_t i = 0; i < setups.size(); ++i)
    {
        const LoopEntry& before = a->getLoops()[i];
        const LoopEntry& after = b->getLoops()[i];
        EXPECT_EQ(after.loopNumber, before.loopNumber);
        ASSERT_EQ(after.audioLeft.size(), before.audioLeft.size()) << "loop " << i;
        std::size_t differing = 0;
        // Mismatches are counted over both channels. Exact equality holds only because sampleAt
        // pre-rounds every value to float.
        for (std::size_t f = 0; f < before.audioLeft.size(); ++f)
            differing += (after.audioLeft[f] != before.audioLeft[f]) +
                         (after.audioRight[f] != before.audioRight[f]);
        EXPECT_EQ(differing, 0u) << "loop " << i << ": samples that differ";

        const VoiceStatus sa = a->getEngine().getVoiceStatus(before.voice);
        const VoiceStatus sb = b->getEngine().getVoiceStatus(after.voice);
        EXPECT_EQ(sb.spanStartSeconds, sa.spanStartSeconds) << "loop " << i;
        EXPECT_EQ(sb.spanEndSeconds, sa.spanEndSeconds) << "loop " << i;
        EXPECT_EQ(sb.rateRatio, sa.rateRatio) << "loop " << i;
        EXPECT_EQ(sb.playing, sa.playing) << "loop " << i;
        const auto wa = a->getEngine().getLoopWindow(before.voice);
        const auto wb = b->getEngine().getLoopWindow(after.voice);
        EXPECT_EQ(wb.value.startSeconds, wa.value.startSeconds) << "loop " << i;
        EXPECT_EQ(wb.value.endSeconds, wa.value.endSeconds) << "loop " << i;
        const auto settingsA = a->currentSettings(before.voice);
        const auto settingsB = b->currentSettings(after.voice);
        ASSERT_TRUE(settingsA && settingsB);
        EXPECT_TRUE(*settingsA == *settingsB)
            << "loop " << i << " settings: pan " << settingsB->pan << " rate "
            << settingsB->playbackRate << " midi " << settingsB->midiChannelMode;
    }
    // LFO state is cleared on both copies, so the global comparison leaves the lfos out.
    GlobalSettings ga = a->getGlobals(), gb = b->getGlobals();
    ga.lfos = {};
    gb.lfos = {};
    EXPECT_TRUE(ga == gb) << "global settings";
    // Parsing and re-serialising both texts makes whitespace and formatting differences irrelevant
    // to the comparison.
    EXPECT_EQ(juce::JSON::toString(juce::JSON::parse(b->gridPatternText()), true),
              juce::JSON::toString(juce::JSON::parse(a->gridPatternText()), true));
    const SessionPageState page = readSessionPage(loaded.sessionGlobal, loaded.loopUi, {});
    EXPECT_EQ(page.selectedGlobalParameter, 3);
    EXPECT_EQ(page.selectedLoopParameter, 12);
    EXPECT_TRUE(page.loopMode);
}

/// A processor with one loop of known audio; checks it is still there.
struct SessionUnderTest
{
    // This is the running session that every broken load must leave alone. voice and firstSample
    // are the fingerprint that expectUntouched checks.
    ProcessorHarness h;
    VoiceHandle voice = invalidVoiceHandle;
    double firstSample = 0.0;

    SessionUnderTest()
    {
        voice = h.loop(0);
        // The loop index 5 makes sampleAt's values unlike any other loop's. fillLoop ignores the
        // 80.0, since the frame count comes from the loop that already exists.
        fillLoop(*h, voice, 5, {80.0, 48000, 0, 96000, 100, 90000, true});
        h.idle(1024);
        firstSample = h->getLoops()[0].audioLeft[1234];
    }

    // A failing ASSERT here returns from this method only. The calling test still records the
    // failure, labelled with why.
    void expectUntouched(const std::string& why)
    {
        ASSERT_EQ(h->getLoops().size(), 1u) << why;
        EXPECT_EQ(h->getLoops()[0].voice, voice) << why;
        EXPECT_EQ(h->getLoops()[0].audioLeft[1234], firstSample) << why;
    }
};

// A 2 s take in an 80 s loop: the WAV holds the frames that sound, the
// loop's JSON names the allocation and where the WAV starts, and loading
// gives back the whole loop sample for sample. An allocation the WAV does
// not fit in, or one past the archive's limit, is refused.
TEST(SessionArchive, WavEntriesHoldOnlyTheFramesThatSound)
{
    ProcessorHarness a;
    const VoiceHandle loop = a.loop(0);
    // Recording is toggled on, 2 s of sine is played, and recording is toggled off, which makes a
    // 2 s take. The following 1 s of idle gives the post-roll that the size check allows for.
    ASSERT_TRUE(a->toggleLoopRecord(loop));
    a.play(2 * 48000, [](long long f) { return static_cast<float>(0.3 * std::sin(0.05 * f)); });
    ASSERT_TRUE(a->toggleLoopRecord(loop));
    a.idle(48000);
    SessionArchiveSaveRequest request;
    const auto saved = saveSessionArchive(*a, a.folder.root.getChildFile("take.zip"), request);
    ASSERT_TRUE(saved.ok) << saved.error;

    juce::ZipFile zip(saved.archive);
    const auto* wav = zip.getEntry("loops/000.wav");
    ASSERT_NE(wav, nullptr);
    // A stereo float frame is 8 bytes, so the upper bound is 1,152,000 bytes (3 s). The full 80 s
    // would be 30,720,000 bytes. The lower bound below is 768,000 - 32,768 = 735,232 bytes.
    EXPECT_LT(wav->uncompressedSize, 3 * 48000 * 8) << "the take and its post-roll, not 80 s";
    EXPECT_GT(wav->uncompressedSize, 2 * 48000 * 8 - 4096 * 8);
    std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(zip.getIndexOfFileName("loops/000.json")));
    const juce::var engine = juce::JSON::parse(in->readEntireStreamAsString())["engine"];
    // 80 × 48000 = 3,840,000 frames. The allocation is stored as a number in the JSON, not as WAV
    // length.
    EXPECT_EQ(static_cast<int>(engine["allocationFrames"]), 80 * 48000);
    const juce::var ranges = engine["audioRanges"];
    ASSERT_TRUE(ranges.isArray());
    ASSERT_GE(ranges.size(), 1);
    // Each audio range is a [start, length] pair. The take starts at frame 480,000, which is 10 s.
    EXPECT_EQ(static_cast<int>(ranges[0][0]), 10 * 48000) << "the take starts at the window";

    ProcessorHarness b;
    const auto loaded = loadSessionArchive(*b, saved.archive);
    ASSERT_TRUE(loaded.ok) << loaded.fatalError;
    ASSERT_EQ(b->getLoops().size(), 1u);
    const LoopEntry& original = a->getLoops()[0];
    const LoopEntry& back = b->getLoops()[0];
    ASSERT_EQ(back.audioLeft.size(), original.audioLeft.size()) << "the whole allocation";
    std::size_t differing = 0;
    // The original doubles are compared after rounding to float, because the WAV stores 32-bit
    // floats and the loaded buffer holds those values.
    for (std::size_t i = 0; i < back.audioLeft.size(); ++i)
        differing += static_cast<float>(original.audioLeft[i]) != back.audioLeft[i] ||
                             static_cast<float>(original.audioRight[i]) != back.audioRight[i]
                         ? 1
                         : 0;
    EXPECT_EQ(differing, 0u);
    const auto wa = a->getEngine().getLoopWindow(a.loop(0)).value;
    const auto wb = b->getEngine().getLoopWindow(b.loop(0)).value;
    EXPECT_DOUBLE_EQ(wa.startSeconds, wb.startSeconds);
    EXPECT_DOUBLE_EQ(wa.endSeconds, wb.endSeconds);

    // Broken allocations: the loop is refused, the archive's limit holds.
    const auto tone = test::floatWav(4800, 2, [](int c, int i) { return 0.001f * static_cast<float>(i % 100 + c); });
    // Each call rewrites alloc.zip with the 4800-frame tone. The given allocation fields are
    // spliced in after sampleRateHz. The manifest has no globalStatePath or loopNumber.
    const auto archiveWith = [&](const std::string& allocation)
    {
        const std::string json = R"({"engine":{"loopStartFrame":0,"loopEndFrame":4800,"recordedStartFrame":0,)"
                                 R"("recordedEndFrame":4800,"sampleRateHz":48000,)" +
                                 allocation + "}}";
        return test::writeZip(
            b.folder.root.getChildFile("alloc.zip"),
            {{"loops/000.wav", tone},
             {"loops/000.json", test::textBytes(json)},
             {"manifest.json",
              test::textBytes(R"({"schemaVersion":2,"loops":[{"index":0,"wavPath":"loops/000.wav","jsonPath":"loops/000.json"}]})")}});
    };
    const struct
    {
        const char* allocation;
        const char* error;
    } refused[] = {
        {R"("allocationFrames":9600,"audioRanges":[[0,4000]])", "wav length out of range"},
        {R"("allocationFrames":4000,"audioRanges":[[0,4800]])", "invalid engine metadata fields"},
        {R"("allocationFrames":9600)", "invalid engine metadata fields"},
        {R"("allocationFrames":9600,"audioRanges":[[2000,2400],[1000,2400]])", "invalid engine metadata fields"},
        {R"("allocationFrames":9600,"audioRanges":[[0,0],[0,4800]])", "invalid engine metadata fields"},
    };
    for (const auto& c : refused)
    {
        const auto result = loadSessionArchive(*b, archiveWith(c.allocation));
        EXPECT_NE(result.fatalError.find(c.error), std::string::npos) << c.allocation << ": " << result.fatalError;
    }
    // An allocation of four billion frames fails with the archive-size text, not a metadata error.
    // The limit is checked on the declared allocation.
    const auto huge = loadSessionArchive(*b, archiveWith(R"("allocationFrames":4000000000,"audioRanges":[[0,4800]])"));
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.fatalError, archiveTooLargeText);
    // Range [100,800] covers frames 100..899 with WAV frames 0..799. Range [9000,4000] covers
    // 9000..12999 with WAV frames 800..4799. Together they use all 4800 WAV frames inside the
    // 20000-frame allocation.
    const auto fits = loadSessionArchive(*b, archiveWith(R"("allocationFrames":20000,"audioRanges":[[100,800],[9000,4000]])"));
    ASSERT_TRUE(fits.ok) << fits.fatalError;
    const LoopEntry& placed = b->getLoops()[0];
    ASSERT_EQ(placed.audioLeft.size(), 20000u);
    EXPECT_EQ(placed.audioLeft[50], 0.0) << "silence before the first range";
    EXPECT_EQ(static_cast<float>(placed.audioLeft[100 + 7]), 0.007f) << "the WAV's frame 7";
    EXPECT_EQ(placed.audioLeft[900 + 5], 0.0) << "silence between the ranges";
    // Trace: allocation frame 9003 is WAV frame 803, and the left channel (c = 0) there is 0.001 ×
    // (803 % 100) = 0.003.
    EXPECT_EQ(static_cast<float>(placed.audioLeft[9000 + 3]), static_cast<float>(0.001 * ((800 + 3) % 100)))
        << "the second range continues with the WAV's frame 803";
}

TEST(SessionArchive, BrokenArchivesGiveTheirTextAndKeepTheSession)
{
    SessionUnderTest session;
    const juce::File folder = session.h.folder.root;
    const auto good = test::floatWav(
        4800, 2, [](int c, int i) { return 0.001f * static_cast<float>(i % 100 + c); });
    struct Case
    {
        const char* what;
        std::vector<test::ZipEntrySpec> entries;
        const char* fatal;
    };
    // Each case rewrites broken.zip, and the fatal text must match exactly. An empty manifest
    // entry reads like a missing one. A fractional schemaVersion counts as invalid, while the
    // whole number 3 counts as unsupported.
    const std::vector<Case> cases{
        {"no manifest", {{"loops/000.wav", good}}, "Missing manifest.json"},
        {"empty manifest", {{"manifest.json", {}}}, "Missing manifest.json"},
        {"manifest not an object",
         {{"manifest.json", test::textBytes("[1,2]")}},
         "Invalid manifest.json"},
        {"fractional schema",
         {{"manifest.json", test::textBytes("{\"schemaVersion\":2.5,\"loops\":[]}")}},
         "Manifest schemaVersion is missing or invalid"},
        {"no schema",
         {{"manifest.json", test::textBytes("{\"loops\":[]}")}},
         "Manifest schemaVersion is missing or invalid"},
        {"schema 3",
         {{"manifest.json", test::textBytes("{\"schemaVersion\":3,\"loops\":[]}")}},
         "Unsupported manifest schema version"},
        {"loops not an array",
         {{"manifest.json", test::textBytes("{\"schemaVersion\":2,\"loops\":{}}")}},
         "Manifest loops array is missing"},
    };
    for (const Case& c : cases)
    {
        const auto file = test::writeZip(folder.getChildFile("broken.zip"), c.entries);
        const auto result = loadSessionArchive(*session.h, file);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.fatalError, c.fatal) << c.what;
        session.expectUntouched(c.what);
    }
    const auto notZip = folder.getChildFile("words.zip");
    // A plain text file named .zip gives the missing-manifest text rather than a separate zip
    // error. A path with no file gives its own text.
    notZip.replaceWithText("just words");
    EXPECT_EQ(loadSessionArchive(*session.h, notZip).fatalError, "Missing manifest.json");
    EXPECT_EQ(loadSessionArchive(*session.h, folder.getChildFile("gone.zip")).fatalError,
              "Archive file does not exist");
    session.expectUntouched("not a zip, no file");
}

TEST(SessionArchive, EachBrokenLoopIsReportedWhileTheOthersLoad)
{
    ProcessorHarness h;
    const juce::File folder = h.folder.root;
    const auto wav = test::floatWav(
        4800, 2, [](int c, int i) { return 0.001f * static_cast<float>(i % 100 + c); });
    const auto json = test::textBytes(test::loopJsonText(4800));
    // The first 200 bytes of a valid WAV keep a header whose frames are cut off, which gives the
    // decode failure case.
    auto truncated = wav;
    truncated.setSize(200);
    struct Case
    {
        // An empty string in element0 stands for test::element(0).
        const char* element0;                    // manifest element 0 ("" = the usual one)
        std::vector<test::ZipEntrySpec> entries; // the entries of element 0
        const char* error;
    };
    const auto engineJson = [](const juce::String& engine)
    { return test::textBytes("{\"engine\":" + engine + ",\"ui\":{}}"); };
    // The "5" case puts a number where the manifest expects an object. floatWav(0, …) produces a
    // WAV with no frames. The "x" case puts a string where a number is expected.
    const std::vector<Case> cases{
        {"5", {}, "loop[0]: invalid manifest entry"},
        {"{\"jsonPath\":\"loops/000.json\"}", {}, "loop[0]: missing wavPath/jsonPath"},
        {"", {{"loops/000.json", json}}, "loop[0]: missing wav entry"},
        {"", {{"loops/000.wav", wav}}, "loop[0]: missing json entry"},
        {"",
         {{"loops/000.wav", wav}, {"loops/000.json", test::textBytes("{not json")}},
         "loop[0]: invalid loop json"},
        {"",
         {{"loops/000.wav", wav}, {"loops/000.json", test::textBytes("{\"ui\":{}}")}},
         "loop[0]: missing engine metadata"},
        {"",
         {{"loops/000.wav", wav},
          {"loops/000.json",
           engineJson("{\"loopStartFrame\":-1,\"loopEndFrame\":10,\"recordedStartFrame\":0,"
                      "\"recordedEndFrame\":10,\"sampleRateHz\":48000}")}},
         "loop[0]: invalid engine metadata fields"},
        {"",
         {{"loops/000.wav", wav},
          {"loops/000.json",
           engineJson("{\"loopStartFrame\":0,\"loopEndFrame\":10.5,\"recordedStartFrame\":0,"
                      "\"recordedEndFrame\":10,\"sampleRateHz\":48000}")}},
         "loop[0]: invalid engine metadata fields"},
        {"",
         {{"loops/000.wav", wav},
          {"loops/000.json",
           engineJson(
               "{\"loopStartFrame\":0,\"loopEndFrame\":10,\"recordedStartFrame\":0,"
               "\"recordedEndFrame\":10,\"sampleRateHz\":48000,\"sourceSampleRateHz\":\"x\"}")}},
         "loop[0]: invalid sourceSampleRateHz"},
        {"",
         {{"loops/000.wav", test::textBytes("RIFF but not really a wave")},
          {"loops/000.json", json}},
         "loop[0]: unreadable wav data"},
        {"",
         {{"loops/000.wav", test::floatWav(0, 2, {})}, {"loops/000.json", json}},
         "loop[0]: wav length out of range"},
        {"",
         {{"loops/000.wav", truncated}, {"loops/000.json", json}},
         "loop[0]: failed to decode wav"},
        {"{\"wavPath\":\"../loops/001.wav\",\"jsonPath\":\"loops/001.json\"}",
         {},
         "loop[0]: entry path outside the archive"},
    };
    for (const Case& c : cases)
    {
        // Every case adds a valid loop 1 and a two-element manifest, so exactly one loop must
        // load. That loop carries loopNumber 2 from element(1) and 4800 frames.
        std::vector<test::ZipEntrySpec> entries = c.entries;
        entries.push_back({"loops/001.wav", wav});
        entries.push_back({"loops/001.json", json});
        const juce::String first =
            juce::String(c.element0).isEmpty() ? test::element(0) : juce::String(c.element0);
        entries.push_back({"manifest.json", test::textBytes(test::manifestText(
                                                "[" + first + "," + test::element(1) + "]"))});
        const auto file = test::writeZip(folder.getChildFile("partial.zip"), entries);
        // The logger is created before the load, so it captures lines from both loadSessionArchive
        // and reportSessionArchiveLoad. The report returns false for a partial load.
        test::CapturingLogger log;
        const auto result = loadSessionArchive(*h, file);
        ASSERT_TRUE(result.ok) << c.error << ": " << result.fatalError;
        EXPECT_EQ(result.manifestLoopCount, 2) << c.error;
        EXPECT_EQ(result.loadedCount, 1) << c.error;
        ASSERT_EQ(result.errors.size(), 1u) << c.error;
        EXPECT_EQ(result.errors[0], c.error);
        ASSERT_EQ(h->getLoops().size(), 1u) << c.error;
        EXPECT_EQ(h->getLoops()[0].loopNumber, 2) << c.error;
        EXPECT_EQ(h->getLoops()[0].audioLeft.size(), 4800u) << c.error;
        EXPECT_FALSE(reportSessionArchiveLoad(result));
        EXPECT_TRUE(log.contains("[session_archive] load partial: loaded=1/2 errors=" +
                                 juce::String(c.error)))
            << log.lines().joinIntoString("\n");
    }
}

TEST(SessionArchive, SchemaOneLoadsAndOldArchivesMoveTheLoopPageForTapeStop)
{
    ProcessorHarness h;
    // The mono WAV repeats 0, 0.25, 0.5 and 0.75 every four frames, so frame 3 is 0.75.
    const auto wav =
        test::floatWav(480, 1, [](int, int i) { return 0.25f * static_cast<float>(i % 4); });
    const auto file = test::writeZip(
        h.folder.root.getChildFile("old.zip"),
        {{"loops/000.wav", wav},
         {"loops/000.json",
          test::textBytes(test::loopJsonText(480, "{\"pan\":0.5,\"isPlaying\":true}"))},
         {"session_global.json",
          test::textBytes("{\"selectedLoopParameter\":9,\"quantizeLoopLength\":true}")},
         {"manifest.json",
          test::textBytes("{\"schemaVersion\":1,\"loops\":[" + test::element(0) + "]}")}});
    const auto result = loadSessionArchive(*h, file);
    ASSERT_TRUE(result.ok) << result.fatalError;
    EXPECT_TRUE(reportSessionArchiveLoad(result));
    ASSERT_EQ(h->getLoops().size(), 1u);
    const LoopEntry& loop = h->getLoops()[0];
    // A single WAV channel is copied into the right channel as well as the left.
    EXPECT_EQ(loop.audioRight[3], 0.75) << "a mono WAV fills both channels";
    EXPECT_EQ(h->currentSettings(loop.voice)->pan, 0.5);
    EXPECT_EQ(h->currentSettings(loop.voice)->midiChannelMode, midiChannelModeAny)
        << "element 0's default";
    EXPECT_EQ(h->getEngine().getVoiceStatus(loop.voice).playing, 1);
    // The schema-1 archive stored selectedLoopParameter 9, and it comes back as 10.
    EXPECT_EQ(readSessionPage(result.sessionGlobal, result.loopUi, {}).selectedLoopParameter, 10);
    // The old boolean quantizeLoopLength = true is read as lengthQuantizeMode 3.
    EXPECT_EQ(readSessionGlobal(result.sessionGlobal).lengthQuantizeMode,
              std::optional<std::uint8_t>(3));
    const auto& ui = result.loopUi.begin()->second;
    EXPECT_EQ(static_cast<int>(ui["loopNumber"]), 1);
    // The loop's UI JSON had no input-percent table, and it comes back with 16 entries.
    EXPECT_EQ(ui["loopInputPercentByLoopNumber"].size(), 16) << "added when missing";
}

} // namespace
} // namespace vesk
