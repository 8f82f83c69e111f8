// The grid surface end to end: a fake grid on a pseudo-terminal (the fake
// grid tool's core), the real grid runtime and the real processor with audio
// blocks on their own thread. Keys go in through the serial protocol, audio
// and engine state are measured, and the LED picture is read back from the
// level maps the grid received.
#include "NamedFakeGrid.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vesk
{
namespace
{

using namespace std::chrono_literals;
using test::NamedFakeGrid;
using test::waitFor;

constexpr double sineHz = 1000.0;

/// A 1 s stereo WAV of a 1 kHz sine at 48 kHz (whole cycles: it loops
/// seamlessly).
juce::File writeSineWav(const juce::File& file)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 2, 24, {}, 0));
    EXPECT_NE(writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> buffer(2, 48000);
    for (int i = 0; i < 48000; ++i)
    {
        const auto x = static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * sineHz * i / 48000.0));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
    }
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    return file;
}

/// Positive-going zero crossings per second of `x` at 48 kHz.
double crossingRate(const std::vector<float>& x)
{
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        crossings += x[i - 1] < 0.0f && x[i] >= 0.0f ? 1 : 0;
    return crossings * 48000.0 / static_cast<double>(x.size());
}

double rmsDb(const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += static_cast<double>(v) * v;
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(1, x.size())) + 1e-30);
}

/// A grid of cols x rows named for the processor, then a processor playing
/// on its own thread with `loopCount` loops, connected to the grid.
struct GridSession
{
    NamedFakeGrid grid;
    test::ThreadedHost host;

    GridSession(int cols, int rows, int loopCount = 2) : grid({.cols = cols, .rows = rows})
    {
        host.start();
        EXPECT_TRUE(waitFor([&] { return host->monomeStatusSummary().connected; }));
        for (int i = 1; i < loopCount; ++i)
            EXPECT_TRUE(host->addEmptyLoop().ok);
    }

    VoiceHandle loop(std::size_t index) { return host.loop(index); }

    /// Loop `index` holds the 1 kHz sine and plays notes with a short
    /// attack and release.
    void loadSine(std::size_t index)
    {
        const juce::File file = host.harness.folder.folder.getChildFile("sine.wav");
        const auto imported = host->importAudioFile(writeSineWav(file), loop(index));
        ASSERT_TRUE(imported.ok) << imported.reason;
        LoopSettings settings = *host->currentSettings(imported.voice);
        settings.noteAttackSeconds = 0.005;
        settings.noteReleaseSeconds = 0.02;
        host->control().setLoopSettings(imported.voice, settings);
        host.waitBlocks(4);
    }

    void key(int x, int y, bool down) { ASSERT_TRUE(grid.port->sendKey(static_cast<unsigned>(x), static_cast<unsigned>(y), down)); }
    void tap(int x, int y)
    {
        key(x, y, true);
        key(x, y, false);
    }

    /// The envelope state of `note` on the loop: 0 silent, 1 attack, 2 decay
    /// or sustain, 3 release.
    int noteState(VoiceHandle voice, int note)
    {
        std::vector<HeadInfo> heads;
        host->getEngine().getHeads(voice, heads);
        for (const HeadInfo& h : heads)
            if (h.kind == 2 && h.note == note)
                return h.state;
        return 0;
    }

    TileMode mode(int tile) { return host->gridSurface().mode(tile); }
    VoiceStatus status(std::size_t index) { return host->getEngine().getVoiceStatus(loop(index)); }
    std::optional<LoopSettings> published(std::size_t index)
    {
        return host->control().publishedLoopSettings(loop(index));
    }
};

TEST(GridSurfaceProcessor, IsoKeyPlaysItsNoteOnTheSecondLoopAndItsReleaseStopsIt)
{
    GridSession s(16, 8);
    s.loadSine(1);
    const VoiceHandle second = s.loop(1);
    ASSERT_EQ(s.status(1).playing, 0) << "only the note may sound";

    s.key(9, 3, true); // tile 1, pad (1, 3): MIDI 43
    ASSERT_TRUE(waitFor([&] { return s.noteState(second, 43) == 2; }));
    const auto sounding = s.host.captureLeft(24000);
    const double expected = sineHz * std::pow(2.0, (43 - 60) / 12.0); // 374.5 Hz
    EXPECT_NEAR(crossingRate(sounding) / expected, 1.0, 0.01)
        << "pitch " << crossingRate(sounding) << " Hz, want " << expected;
    EXPECT_GT(rmsDb(sounding), -30.0);

    s.key(9, 3, false);
    ASSERT_TRUE(waitFor([&] { return s.noteState(second, 43) == 0; }));
    s.host.waitBlocks(2);
    EXPECT_LT(rmsDb(s.host.captureLeft(4800)), -90.0) << "the release stops the note";
}

TEST(GridSurfaceProcessor, SliceTapJumpsAndHoldWithTapSetsTheWindow)
{
    GridSession s(16, 8);
    s.loadSine(1);
    s.tap(8, 1); // tile 1: live_slice
    s.tap(8, 7); // play
    ASSERT_TRUE(waitFor([&] { return s.mode(1) == TileMode::liveSlice && s.status(1).playing != 0; }));

    s.tap(12, 2); // pad (4, 2): slice 17 of 55
    const double target = 17.0 / 55.0;
    EXPECT_TRUE(waitFor([&] { return std::abs(s.status(1).spanPosition - target) < 0.02; }))
        << "span position " << s.status(1).spanPosition;

    s.key(9, 0, true);  // hold slice 0
    s.tap(11, 1);       // tap pad (3, 1): slice 9
    s.key(9, 0, false); // the release of the held pad is a jump of its own
    EXPECT_TRUE(waitFor(
        [&]
        {
            const auto w = s.host->getEngine().getLoopWindowFraction(s.loop(1));
            return w.ok() && std::abs(w.value.startSeconds) < 1e-3 && std::abs(w.value.endSeconds - 9.0 / 55.0) < 1e-3;
        }));
}

TEST(GridSurfaceProcessor, MixRowSevenSilencesAndHoldWithTapSweepsPanWithATenSecondLfo)
{
    GridSession s(16, 8);
    s.tap(8, 2); // tile 1: live_mix
    ASSERT_TRUE(waitFor([&] { return s.mode(1) == TileMode::liveMix; }));

    s.tap(12, 7);
    EXPECT_TRUE(waitFor([&] { return s.status(1).volumeTargetDb <= -159.999; }));
    EXPECT_TRUE(waitFor([&] { return s.published(1) && s.published(1)->volumeDb <= -159.999; }));

    s.key(9, 2, true);   // hold column 1: pan -1, 0 dB
    s.tap(15, 2);        // tap column 7: pan 1
    ASSERT_TRUE(waitFor([&] { return s.published(1) && s.published(1)->lfos[ParamIndex::pan].enabled; }));
    const LoopSettings swept = *s.published(1);
    const LfoSettings& lfo = swept.lfos[ParamIndex::pan];
    EXPECT_DOUBLE_EQ(lfo.min, -1.0);
    EXPECT_DOUBLE_EQ(lfo.max, 1.0);
    EXPECT_DOUBLE_EQ(lfo.period, 10.0) << "a slot never used before sweeps with a 10 s period";
    EXPECT_FALSE(swept.lfos[ParamIndex::volume].enabled);
    s.key(9, 2, false); // the gesture ends; the sweep goes on
    s.host.waitBlocks(8);
    EXPECT_TRUE(s.published(1)->lfos[ParamIndex::pan].enabled);
}

TEST(GridSurfaceProcessor, APadReleasedAfterItsTileChangedModeFiresNothingInTheNewMode)
{
    GridSession s(16, 8);
    s.loadSine(1); // loop 2 holds audio and stands still
    s.tap(8, 2);   // tile 1: live_mix
    ASSERT_TRUE(waitFor([&] { return s.mode(1) == TileMode::liveMix; }));
    s.host.waitBlocks(4);
    const double before = s.status(1).spanPosition;

    s.key(12, 4, true); // a mix pad held ...
    s.tap(8, 1);        // ... while the tile becomes live_slice
    ASSERT_TRUE(waitFor([&] { return s.mode(1) == TileMode::liveSlice; }));
    s.key(12, 4, false); // released in slice mode
    s.host.waitBlocks(8);
    EXPECT_NEAR(s.status(1).spanPosition, before, 1e-9) << "the release fired a slice jump";

    // Pressed and released in slice mode, the same pad jumps as ever.
    s.tap(12, 4);
    EXPECT_TRUE(waitFor([&] { return std::abs(s.status(1).spanPosition - before) > 0.05; }));
}

TEST(GridSurfaceProcessor, APatternClaimingTenNanosecondsIsReadAsOneMillisecond)
{
    GridSession s(16, 8);
    std::string error;
    ASSERT_TRUE(s.host->setGridPatternText(
        R"({"1":{"durationSeconds":1e-8,"events":[{"timeSeconds":0,"midiNote":60}]}})", &error))
        << error;
    const std::string text = s.host->gridPatternText();
    EXPECT_NE(text.find("\"durationSeconds\":0.001"), std::string::npos) << text;
}

TEST(GridSurfaceProcessor, SwitchingAwayFromIsoReleasesHeldNotesAtOnce)
{
    GridSession s(16, 8);
    s.loadSine(1);
    s.key(9, 3, true);  // note 43
    s.key(10, 3, true); // note 48
    ASSERT_TRUE(waitFor([&] { return s.noteState(s.loop(1), 43) == 2 && s.noteState(s.loop(1), 48) == 2; }));
    s.key(8, 1, true); // live_slice, pads still down
    EXPECT_TRUE(waitFor([&] { return s.noteState(s.loop(1), 43) != 2 && s.noteState(s.loop(1), 48) != 2; }));
    EXPECT_EQ(s.host->gridSurface().heldNoteLoop(1, 43), invalidVoiceHandle);
}

TEST(GridSurfaceProcessor, DeletingALoopForgetsItsHeldGridNotesAndBindings)
{
    GridSession s(16, 8, 3);
    s.key(9, 3, true);  // note 43 on loop 2
    s.key(1, 0, true);  // note 48 on loop 1
    ASSERT_TRUE(waitFor([&] { return s.host->gridSurface().heldNoteLoop(1, 43) != invalidVoiceHandle; }));
    ASSERT_TRUE(waitFor([&] { return s.host->gridSurface().heldNoteLoop(0, 48) != invalidVoiceHandle; }));
    const VoiceHandle second = s.loop(1);
    ASSERT_TRUE(s.host->gridSurface().bindings().find(second, 43).has_value());

    ASSERT_TRUE(s.host->deleteLoop(second));
    EXPECT_EQ(s.host->gridSurface().heldNoteLoop(1, 43), invalidVoiceHandle);
    EXPECT_FALSE(s.host->gridSurface().bindings().find(second, 43).has_value());
    EXPECT_EQ(s.host->gridSurface().heldNoteLoop(0, 48), s.loop(0)) << "other loops keep their notes";
    // Tile 1 now plays the third loop: its key's release goes there.
    s.key(9, 3, false);
    s.host.waitBlocks(4);
    EXPECT_EQ(s.noteState(s.loop(1), 43), 0);
}

TEST(GridSurfaceProcessor, MenuRowsSixAndSevenRecordAndPlayTheTilesLoop)
{
    GridSession s(16, 8);
    s.tap(8, 6);
    EXPECT_TRUE(waitFor([&] { return s.status(1).recording != 0; }));
    EXPECT_EQ(s.status(0).recording, 0);
    s.tap(8, 6);
    EXPECT_TRUE(waitFor([&] { return s.status(1).recording == 0; }));
    const bool wasPlaying = s.status(1).playing != 0;
    s.tap(8, 7);
    EXPECT_TRUE(waitFor([&] { return (s.status(1).playing != 0) != wasPlaying; }));
}

TEST(GridSurfaceProcessor, UnplugReleasesHeldNotesAndStopsTheGridsLfos)
{
    GridSession s(16, 8);
    s.loadSine(0);
    s.key(1, 0, true); // tile 0: note 48 on loop 1
    s.tap(8, 2);       // tile 1: live_mix
    s.key(9, 2, true);
    s.tap(15, 2); // pan sweep on loop 2, column 1 still held
    ASSERT_TRUE(waitFor([&] { return s.noteState(s.loop(0), 48) == 2; }));
    ASSERT_TRUE(waitFor([&] { return s.published(1) && s.published(1)->lfos[ParamIndex::pan].enabled; }));

    s.grid.port->unplug();
    EXPECT_TRUE(waitFor([&] { return s.noteState(s.loop(0), 48) == 0; }));
    EXPECT_TRUE(waitFor([&] { return !s.published(1)->lfos[ParamIndex::pan].enabled; }));
}

// LED picture -------------------------------------------------------------------

/// The lit cells of the tile at (x0, 0) of a 16-column grid, with levels.
std::map<std::pair<int, int>, int> litCells(const NamedFakeGrid& grid, int x0)
{
    std::map<std::pair<int, int>, int> lit;
    const auto levels = grid.levels();
    for (int y = 0; y < 8; ++y)
        for (int x = x0; x < x0 + 8; ++x)
            if (const int level = levels[static_cast<std::size_t>(x + y * 16)]; level > 0)
                lit[{x - x0, y}] = level;
    return lit;
}

using Cells = std::map<std::pair<int, int>, int>;

TEST(GridSurfaceProcessor, IdleIsoTileShowsItsCPadsAndATileWithoutALoopOnlyItsMode)
{
    GridSession s(16, 8, 1);
    const Cells idle{{{0, 0}, 15}, {{1, 0}, 4}, {{6, 1}, 4}, {{4, 2}, 4}, {{2, 3}, 4},
                     {{7, 4}, 4},  {{5, 5}, 4}, {{3, 6}, 4}, {{1, 7}, 4}};
    EXPECT_TRUE(waitFor([&] { return litCells(s.grid, 0) == idle; }));
    // The second quad is its own level map: it may arrive a moment later.
    const Cells modeLightOnly{{{0, 0}, 15}};
    EXPECT_TRUE(waitFor([&] { return litCells(s.grid, 8) == modeLightOnly; }))
        << "a tile without a loop shows only its mode light";
}

TEST(GridSurfaceProcessor, GridNoteLightsThePressedPadAtItsLevelAndItsTwinAtTwo)
{
    GridSession s(16, 8);
    s.loadSine(1);
    s.key(9, 3, true); // note 43, also on pad (2, 6) of the tile
    // Wait out the press's ripple (1.6 s): the picture is then steady.
    Cells expected{{{0, 0}, 15}, {{1, 0}, 4}, {{6, 1}, 4}, {{4, 2}, 4}, {{2, 3}, 4}, {{7, 4}, 4},
                   {{5, 5}, 4},  {{3, 6}, 4}, {{1, 7}, 4}, {{1, 3}, 15}, {{2, 6}, 2}};
    EXPECT_TRUE(waitFor([&] { return litCells(s.grid, 8) == expected; }, 5s));
}

TEST(GridSurfaceProcessor, MidiNoteLightsItsFallbackPad)
{
    GridSession s(16, 8, 1);
    s.loadSine(0);
    s.host.queueMidi(juce::MidiMessage::noteOn(1, 43, 0.8f));
    Cells expected{{{0, 0}, 15}, {{1, 0}, 4}, {{6, 1}, 4}, {{4, 2}, 4}, {{2, 3}, 4}, {{7, 4}, 4},
                   {{5, 5}, 4},  {{3, 6}, 4}, {{1, 7}, 4}, {{2, 6}, 15}, {{1, 3}, 2}};
    EXPECT_TRUE(waitFor([&] { return litCells(s.grid, 0) == expected; }));
}

TEST(GridSurfaceProcessor, MixTileShowsPanAndLevel)
{
    GridSession s(16, 8);
    LoopSettings settings = *s.host->currentSettings(s.loop(1));
    settings.pan = 0.1;
    settings.volumeDb = -4.0;
    s.host->control().setLoopSettings(s.loop(1), settings);
    s.tap(8, 2);
    // Column 4 (pan 0), row 3 (-3 dB), with the mode light on row 2.
    EXPECT_TRUE(waitFor([&] { return litCells(s.grid, 8) == (Cells{{{0, 2}, 15}, {{4, 3}, 15}}); }, 5s));
}

// Patterns -------------------------------------------------------------------------

TEST(GridSurfaceProcessor, PatternTextImportsThePartsExampleAndSurvivesTheStateChunkStopped)
{
    GridSession s(16, 8);
    std::string error;
    ASSERT_TRUE(s.host->setGridPatternText(
        R"({"1":{"durationSeconds":0,"events":[{"timeSeconds":0.25,"type":9,"midiNote":300,)"
        R"("normalizedA":0.2,"normalizedB":0.6}]}})",
        &error))
        << error;
    const GridPattern imported = s.host->gridSurface().pattern(1);
    ASSERT_EQ(imported.events.size(), 1u);
    EXPECT_EQ(imported.events[0].type, 3);
    EXPECT_EQ(imported.events[0].midiNote, 127);
    EXPECT_DOUBLE_EQ(imported.duration, 0.25);

    s.tap(8, 5); // play tile 1's pattern
    ASSERT_TRUE(waitFor([&] { return s.host->gridSurface().pattern(1).playing; }));
    const std::string text = s.host->gridPatternText();
    EXPECT_EQ(text.find('\n'), std::string::npos);

    juce::MemoryBlock chunk;
    s.host->getStateInformation(chunk);
    ASSERT_GT(chunk.getSize(), 0u);

    test::ProcessorHarness restored;
    restored->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    const GridPattern back = restored->gridSurface().pattern(1);
    EXPECT_FALSE(back.playing);
    EXPECT_EQ(back.events, imported.events);
    EXPECT_EQ(restored->gridPatternText(), text);

    EXPECT_FALSE(restored->setGridPatternText("{oops", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(restored->gridPatternText(), text) << "bad text loses nothing";
}

TEST(GridSurfaceProcessor, RecordedPatternReplaysTheNote)
{
    GridSession s(16, 8);
    s.loadSine(1);
    s.tap(8, 4);       // arm tile 1's pattern
    s.tap(9, 3);       // note 43 on, then off
    s.tap(8, 5);       // finish and play
    ASSERT_TRUE(waitFor([&] { return s.host->gridSurface().pattern(1).playing; }));
    const GridPattern p = s.host->gridSurface().pattern(1);
    ASSERT_EQ(p.events.size(), 2u);
    // The pattern plays its note-on again at every wrap.
    EXPECT_TRUE(waitFor([&] { return s.noteState(s.loop(1), 43) != 0; }));
}

} // namespace
} // namespace vesk
