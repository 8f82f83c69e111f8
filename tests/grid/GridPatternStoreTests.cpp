// The pattern recorder: quantised recording, finishing, playback at block
// resolution, and the pattern JSON.
#include "GridPatternStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vesk
{
namespace
{

GridPatternEvent noteOn(int note)
{
    GridPatternEvent e;
    e.type = static_cast<std::uint8_t>(GridPatternEventType::noteOn);
    e.midiNote = static_cast<std::uint8_t>(note);
    return e;
}

/// Block indices (of `blocks` blocks of `dt`) in which tile 0 emits events.
std::vector<int> blocksWithEvents(GridPatternStore& store, double dt, int blocks)
{
    // Each block asks advance for tile 0 with looping on and room for 64 events. A block counts
    // once however many events it yields.
    std::vector<int> hits;
    std::vector<GridPatternEvent> out(64);
    for (int b = 0; b < blocks; ++b)
        if (store.advance(0, dt, true, out.data(), out.size(), nullptr) > 0)
            hits.push_back(b);
    return hits;
}

TEST(GridPatternStore, QuantisesEventsAndTheStopToTheUnit)
{
    GridPatternStore store;
    const double unit = 0.5; // 1/4 at 120 bpm
    // Recording is armed at 100 s, but nothing before the first event at 200 s becomes part of the
    // pattern.
    store.toggleRecording(0, 100.0, unit, nullptr);
    store.record(0, noteOn(60), 200.0, unit, nullptr);  // the first event starts the clock
    store.record(0, noteOn(62), 200.74, unit, nullptr); // 0.74 s later -> 0.5 s
    store.toggleRecording(0, 201.1, unit, nullptr);     // 1.1 s -> ceil to 1.5 s

    const GridPattern& p = store.pattern(0);
    // 0.74 s is 1.48 units and rounds to 1 unit, 0.5 s. The stop at 1.1 s is 2.2 units and rounds
    // up to 3, 1.5 s.
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_DOUBLE_EQ(p.events[0].timeSeconds, 0.0);
    EXPECT_DOUBLE_EQ(p.events[1].timeSeconds, 0.5);
    EXPECT_DOUBLE_EQ(p.duration, 1.5);
    EXPECT_FALSE(p.recording);
}

TEST(GridPatternStore, FinishingWithoutUnitKeepsRawTimesAndAMinimumDuration)
{
    GridPatternStore store;
    // A unit of 0 turns quantisation off. The only event lands at time 0 because it starts the
    // clock, so the finished pattern has no length and is raised to 1 ms.
    store.toggleRecording(0, 0.0, 0.0, nullptr);
    store.record(0, noteOn(60), 5.0, 0.0, nullptr);
    store.record(0, noteOn(60), std::nan(""), 0.0, nullptr); // never recorded
    store.togglePlayback(0, 5.0, 0.0, nullptr);              // finishes, then plays
    const GridPattern& p = store.pattern(0);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_DOUBLE_EQ(p.duration, 0.001);
    EXPECT_TRUE(p.playing);
    EXPECT_FALSE(p.recording);
}

TEST(GridPatternStore, ArmedButEmptyPatternCannotStart)
{
    GridPatternStore store;
    // Arming and stopping with no event in between leaves an empty pattern of length 0, which
    // togglePlayback refuses to start.
    store.toggleRecording(0, 1.0, 0.5, nullptr);
    store.toggleRecording(0, 3.0, 0.5, nullptr);
    EXPECT_TRUE(store.pattern(0).events.empty());
    EXPECT_DOUBLE_EQ(store.pattern(0).duration, 0.0);
    store.togglePlayback(0, 4.0, 0.5, nullptr);
    EXPECT_FALSE(store.pattern(0).playing);
}

TEST(GridPatternStore, NewRecordingStopsPlaybackAndDiscardsEvents)
{
    GridPatternStore store;
    store.toggleRecording(0, 0.0, 0.0, nullptr);
    store.record(0, noteOn(60), 1.0, 0.0, nullptr);
    store.toggleRecording(0, 3.0, 0.0, nullptr);
    store.togglePlayback(0, 3.0, 0.0, nullptr);
    ASSERT_TRUE(store.pattern(0).playing);
    // Toggling recording on a playing pattern stops playback and starts a fresh, empty recording.
    store.toggleRecording(0, 4.0, 0.0, nullptr);
    EXPECT_FALSE(store.pattern(0).playing);
    EXPECT_TRUE(store.pattern(0).recording);
    EXPECT_TRUE(store.pattern(0).events.empty());
}

TEST(GridPatternStore, TwoSecondPatternReplaysItsNoteEveryTwoSecondsAtBlockResolution)
{
    // prepare builds the replacement outside the store and swapIn installs it. Here tile 0 gets a
    // 2 s pattern with one note at time 0.
    GridPatternStore::Replacement r = GridPatternStore::prepare({{0, {2.0, {noteOn(60)}}}});
    GridPatternStore store;
    store.swapIn(r);
    store.togglePlayback(0, 0.0, 0.0, nullptr);
    ASSERT_TRUE(store.pattern(0).playing);
    // 1,024-frame blocks at 48 kHz: 2 s is 93.75 blocks, so the wraps fall
    // in blocks 93, 187 and 281.
    const double dt = 1024.0 / 48000.0;
    // Block 0 holds the note at position 0 as playback starts.
    EXPECT_EQ(blocksWithEvents(store, dt, 300), (std::vector<int>{0, 93, 187, 281}));
}

TEST(GridPatternStore, PlaybackStopsWithoutALoop)
{
    GridPatternStore::Replacement r = GridPatternStore::prepare({{2, {1.0, {noteOn(60)}}}});
    GridPatternStore store;
    store.swapIn(r);
    store.togglePlayback(2, 0.0, 0.0, nullptr);
    GridPatternEvent out[4];
    // With looping off, this block ends playback and yields nothing.
    EXPECT_EQ(store.advance(2, 0.01, false, out, 4, nullptr), 0u);
    EXPECT_FALSE(store.pattern(2).playing);
}

TEST(GridPatternStore, ACraftedTinyDurationIsLengthenedAndALongBlockWrapsABoundedNumberOfTimes)
{
    // A pattern text (state chunk or archive) claiming 10 ns.
    std::string error;
    // The reader raises the 10 ns duration to the floor before any store sees it.
    const auto read =
        readGridPatternJson(R"({"0":{"durationSeconds":1e-8,"events":[{"timeSeconds":0,"midiNote":60}]}})", error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_DOUBLE_EQ(read->at(0).durationSeconds, GridPatternStore::minimumDurationSeconds);

    // Saved patterns handed over directly get the same floor.
    for (const SavedGridPatterns& saved : {*read, SavedGridPatterns{{0, {1e-8, {noteOn(60)}}}}})
    {
        GridPatternStore::Replacement r = GridPatternStore::prepare(saved);
        GridPatternStore store;
        store.swapIn(r);
        EXPECT_DOUBLE_EQ(store.pattern(0).duration, GridPatternStore::minimumDurationSeconds);
        store.togglePlayback(0, 0.0, 0.0, nullptr);
        ASSERT_TRUE(store.pattern(0).playing);
        // An 8,192-frame block at 44.1 kHz: 186 wraps of 1 ms; one event each
        // for the first 64, then the position moves on.
        std::vector<GridPatternEvent> out(GridPatternStore::eventCapacity);
        // The count must lie between the wrap cap and one more, not near the roughly 186 wraps the
        // block would span.
        const std::size_t played = store.advance(0, 8192.0 / 44100.0, true, out.data(), out.size(), nullptr);
        EXPECT_LE(played, static_cast<std::size_t>(GridPatternStore::maximumWrapsPerAdvance) + 1);
        EXPECT_GE(played, static_cast<std::size_t>(GridPatternStore::maximumWrapsPerAdvance));
        // After the capped wraps the position is still inside the 1 ms pattern rather than past
        // its end.
        EXPECT_LT(store.pattern(0).position, GridPatternStore::minimumDurationSeconds);
        EXPECT_TRUE(store.pattern(0).playing) << "it keeps playing at the next block";
        // A 2 ms block crosses at least one wrap of the 1 ms pattern, so it yields an event.
        EXPECT_GT(store.advance(0, 0.002, true, out.data(), out.size(), nullptr), 0u);
    }
}

TEST(GridPatternStore, ImportClampsDropsAndSorts)
{
    // The example: duration 0, one event at 0.25 s of type 9, note 300.
    std::string error;
    auto read = readGridPatternJson(
        R"({"3":{"durationSeconds":0,"events":[{"timeSeconds":0.25,"type":9,"midiNote":300,)"
        R"("normalizedA":0.1,"normalizedB":0.2}]}})",
        error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_EQ(read->size(), 1u);
    const SavedGridPattern& p = read->at(3);
    ASSERT_EQ(p.events.size(), 1u);
    // The unknown type 9 is read as sliceSetSpan, note 300 is clamped to 127, and the zero
    // duration is raised to the last event time, 0.25 s.
    EXPECT_EQ(p.events[0].type, static_cast<std::uint8_t>(GridPatternEventType::sliceSetSpan));
    EXPECT_EQ(p.events[0].midiNote, 127);
    EXPECT_DOUBLE_EQ(p.events[0].timeSeconds, 0.25);
    EXPECT_DOUBLE_EQ(p.durationSeconds, 0.25);

    // Negative times dropped, the rest sorted, bad keys and values skipped.
    read = readGridPatternJson(R"({"0":{"durationSeconds":0.5,"events":[{"timeSeconds":0.4,"midiNote":1},)"
                               R"({"timeSeconds":-1},{"timeSeconds":0.1,"midiNote":2}]},"x":{},"-1":{},"5":3,)"
                               R"("7":{"events":[{"timeSeconds":-2}]}})",
                               error);
    // Only tile 0 is kept. "x" and "-1" are not tile numbers, and "5" is not an object. Tile 7
    // loses its only event to the negative time and is left out.
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 1u);
    ASSERT_EQ(read->at(0).events.size(), 2u);
    // The two remaining events come back ordered by time: 0.1 s (note 2) before 0.4 s (note 1).
    EXPECT_EQ(read->at(0).events[0].midiNote, 2);
    EXPECT_EQ(read->at(0).events[1].midiNote, 1);
    EXPECT_DOUBLE_EQ(read->at(0).durationSeconds, 0.5);

    // Valid JSON that is not an object gives an empty set, while unparsable text gives no value
    // and an error message.
    EXPECT_TRUE(readGridPatternJson("[1,2]", error)->empty());
    EXPECT_FALSE(readGridPatternJson("{not json", error).has_value());
    EXPECT_FALSE(error.empty());
}

TEST(GridPatternStore, JsonRoundTripKeepsEveryField)
{
    GridPatternEvent span;
    span.timeSeconds = 0.125;
    span.type = 3;
    span.normalizedA = 0.25;
    span.normalizedB = 0.75;
    GridPatternEvent off = noteOn(61);
    off.type = 1;
    off.timeSeconds = 1.5;
    // Tile 0 holds a note-on, a span event with both normalized values, and an event of type 1, so
    // each event field is written.
    const SavedGridPatterns saved{{0, {2.0, {noteOn(60), span, off}}}, {12, {0.0, {noteOn(1)}}}, {4, {1.0, {}}}};
    const std::string text = writeGridPatternJson(saved);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Tiles 12 (no duration) and 4 (no events) are not written.
    EXPECT_EQ(text.find("\"12\""), std::string::npos);
    EXPECT_EQ(text.find("\"4\""), std::string::npos);
    std::string error;
    const auto back = readGridPatternJson(text, error);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 1u);
    EXPECT_DOUBLE_EQ(back->at(0).durationSeconds, 2.0);
    // Equality of the event lists covers time, type, note and both normalized values.
    EXPECT_EQ(back->at(0).events, saved.at(0).events);
}

} // namespace
} // namespace vesk
