// The LED picture as a pure function of its snapshots: mode, transport and
// pattern lights, and the pads of every mode, read from a scripted loop
// reader.
#include "GridPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace vesk
{
namespace
{

/// Loop read-outs set by the test.
class ScriptedReader final : public GridLoopReader
{
public:
    // Per-loop read-outs set by each test. A loop missing from a map reads as invalidVoiceId, or
    // as no notes for heads.
    std::map<VoiceHandle, VoiceStatus> statuses;
    std::map<VoiceHandle, LoopWindowSeconds> windows;
    std::map<VoiceHandle, std::vector<HeadInfo>> notes;

    VoiceStatus status(VoiceHandle loop) const override
    {
        const auto found = statuses.find(loop);
        if (found != statuses.end())
            return found->second;
        VoiceStatus failed;
        failed.status = EngineStatus::invalidVoiceId;
        return failed;
    }
    EngineResult<LoopWindowSeconds> windowFraction(VoiceHandle loop) const override
    {
        const auto found = windows.find(loop);
        // An unknown loop reports an error together with the whole window, 0 to 1.
        if (found == windows.end())
            return {EngineStatus::invalidVoiceId, {0.0, 1.0}};
        return {EngineStatus::ok, found->second};
    }
    void heads(VoiceHandle loop, std::vector<HeadInfo>& out) const override
    {
        const auto found = notes.find(loop);
        // out is overwritten, so notes from an earlier call never carry into this one.
        out = found != notes.end() ? found->second : std::vector<HeadInfo>{};
    }
};

HeadInfo sounding(int note, double gain)
{
    // The gain becomes the pad's brightness in the tests below: 0.6 gives 0.6.
    HeadInfo h;
    h.kind = 2;
    h.note = static_cast<std::uint8_t>(note);
    h.gain = gain;
    return h;
}

/// A 16 x 8 picture (two tiles) over loops A and B.
struct PictureFixture : ::testing::Test
{
    static constexpr VoiceHandle loopA = 1;
    static constexpr VoiceHandle loopB = 2;
    ScriptedReader reader;
    GridEnvelopeBindings bindings;
    std::vector<VoiceHandle> loops{loopA, loopB};
    std::vector<GridTileFlags> tiles{2};
    std::vector<float> brightness;
    std::vector<HeadInfo> scratch;

    // Both loops start with a default status, so status() succeeds for them.
    PictureFixture()
    {
        reader.statuses[loopA] = VoiceStatus{};
        reader.statuses[loopB] = VoiceStatus{};
    }

    void draw(int cols = 16, int rows = 8)
    {
        // brightness and scratch are reused across draws; the picture is sized by cols × rows.
        drawGridPicture(cols, rows, {loops, tiles, &bindings, &reader}, brightness, scratch);
    }
    // Uses a fixed row width of 16, so it reads correctly only after a 16-column draw.
    float at(int x, int y) const { return brightness[static_cast<std::size_t>(x + y * 16)]; }
    /// Every lit cell of tile 0 (columns 0..7) with its level 0..15.
    std::map<std::pair<int, int>, int> litInTile0() const
    {
        // Levels are brightness × 15, rounded, so 4 / 15 ≈ 0.267 reads back as 4.
        std::map<std::pair<int, int>, int> lit;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (at(x, y) > 0.0f)
                    lit[{x, y}] = static_cast<int>(std::lround(at(x, y) * 15.0f));
        return lit;
    }
};

TEST_F(PictureFixture, IdleIsoTileLightsTheEightCPadsAtLevelFour)
{
    draw();
    // (0, 0) at full is the tile's mode light; the other eight cells are the C pads.
    const std::map<std::pair<int, int>, int> expected{{{0, 0}, 15}, {{1, 0}, 4}, {{6, 1}, 4}, {{4, 2}, 4},
                                                      {{2, 3}, 4},  {{7, 4}, 4}, {{5, 5}, 4}, {{3, 6}, 4},
                                                      {{1, 7}, 4}};
    EXPECT_EQ(litInTile0(), expected);
}

TEST_F(PictureFixture, GridNoteLightsThePressedPadAtItsLevelAndTwinsAtTwo)
{
    // Note 43 is played by pads (1, 3) and (2, 6): the pressed one is (1, 3).
    bindings.bind(loopA, 43, 1, 3);
    reader.notes[loopA] = {sounding(43, 0.6)};
    draw();
    EXPECT_FLOAT_EQ(at(1, 3), 0.6f);
    int twins = 0;
    // Column 0 holds the mode and transport lights, so note pads are sought in columns 1 to 7.
    // Every other pad playing 43 must show notePadLight.
    for (int r = 0; r < 8; ++r)
        for (int c = 1; c <= 7; ++c)
            if (isoNote(c, r) == 43 && !(c == 1 && r == 3))
            {
                EXPECT_FLOAT_EQ(at(c, r), notePadLight) << c << "," << r;
                ++twins;
            }
    EXPECT_GT(twins, 0);
}

TEST_F(PictureFixture, MidiNoteLightsItsFallbackPad)
{
    reader.notes[loopA] = {sounding(43, 1.0)};
    draw();
    // Without a binding the note lights its fallback pad at the gain, and the other pad playing 43
    // shows only notePadLight.
    const GridCell pad = isoFallbackPad(43);
    EXPECT_EQ(pad, (GridCell{2, 6})); // 43 is on (1, 3) and (2, 6): the lowest row wins
    EXPECT_FLOAT_EQ(at(pad.x, pad.y), 1.0f);
    EXPECT_FLOAT_EQ(at(1, 3), notePadLight);
}

TEST_F(PictureFixture, BindingInAnotherTileLightsThere)
{
    bindings.bind(loopA, 48, 9, 0); // tile 1's key started loop A's note
    reader.notes[loopA] = {sounding(48, 0.8)};
    draw();
    // Columns 8 to 15 are tile 1, so the binding picks where the note lights even though loop A is
    // the first loop.
    EXPECT_FLOAT_EQ(at(9, 0), 0.8f);
}

TEST_F(PictureFixture, MixTileShowsPanAndLevelNearestSteps)
{
    tiles[0].mode = TileMode::liveMix;
    reader.statuses[loopA].panCurrent = 0.1;
    reader.statuses[loopA].volumeCurrentDb = -4.0;
    draw();
    // Each draw is expected to light exactly two cells at full level, with (0, 2) lit in both.
    EXPECT_EQ(litInTile0(), (std::map<std::pair<int, int>, int>{{{0, 2}, 15}, {{4, 3}, 15}}));

    reader.statuses[loopA].panCurrent = -0.375; // a tie goes to the lower index
    reader.statuses[loopA].volumeCurrentDb = -160.0;
    draw();
    EXPECT_EQ(litInTile0(), (std::map<std::pair<int, int>, int>{{{0, 2}, 15}, {{2, 7}, 15}}));
}

TEST_F(PictureFixture, SliceTileShowsWindowAndPlayHead)
{
    tiles[0].mode = TileMode::liveSlice;
    reader.windows[loopA] = {0.0, 0.1}; // slices 0..6 (5.5 rounds to 6)
    reader.statuses[loopA].spanPosition = 0.05; // slice 3 (2.75)
    draw();
    // (0, 1) is expected at full alongside the slice pads. Slice 3, under the play head, is at
    // full and the other slices of the window are at 4.
    std::map<std::pair<int, int>, int> expected{{{0, 1}, 15}};
    for (int k = 0; k <= 6; ++k)
        expected[{padColumnOf(k), padRowOf(k)}] = k == 3 ? 15 : 4;
    EXPECT_EQ(litInTile0(), expected);
}

TEST_F(PictureFixture, RateTileLightsThePadNearestTheRate)
{
    tiles[0].mode = TileMode::liveRate;
    reader.statuses[loopA].rate = 1.0;
    draw();
    // Rate 1.0 lights one pad at full besides (0, 3).
    EXPECT_EQ(litInTile0(), (std::map<std::pair<int, int>, int>{{{0, 3}, 15}, {{4, 0}, 15}}));
}

TEST_F(PictureFixture, TransportAndPatternLights)
{
    reader.statuses[loopA].playing = 1;
    reader.statuses[loopA].recording = 1;
    tiles[0].patternPlaying = true;
    tiles[0].patternRecording = true;
    draw();
    // With both loop flags and both pattern flags set, rows 4 to 7 of column 0 all light at full
    // brightness.
    for (int row = 4; row <= 7; ++row)
        EXPECT_FLOAT_EQ(at(0, row), 1.0f) << row;
}

TEST_F(PictureFixture, TileWithoutALoopShowsOnlyItsModeLight)
{
    // With a single loop, tile 1 has no loop.
    loops = {loopA};
    tiles[1].patternPlaying = true; // a stale flag does not light without a loop
    draw();
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x)
            EXPECT_FLOAT_EQ(at(x, y), x == 8 && y == 0 ? 1.0f : 0.0f) << x << "," << y;
}

TEST_F(PictureFixture, PartialTilesClipAndEmptyGridsDrawNothing)
{
    draw(12, 8); // tile 1 is 4 columns wide
    // The 12 columns give 12 × 8 = 96 cells; a grid with no columns gives an empty picture.
    EXPECT_EQ(brightness.size(), 96u);
    draw(0, 8);
    EXPECT_TRUE(brightness.empty());
    // With no bindings given, the whole 16 × 8 picture of 128 cells is expected dark.
    drawGridPicture(16, 8, {loops, tiles, nullptr, &reader}, brightness, scratch);
    EXPECT_EQ(brightness, std::vector<float>(128, 0.0f));
}

} // namespace
} // namespace vesk
