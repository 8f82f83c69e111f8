// Tile geometry and the pad scales: notes, slices, mix and rates.
#include "GridTiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk
{
namespace
{

// Tiles are numbered row by row, and a partial tile still counts. So 12 x 10 has 2 x 2 = 4 tiles,
// and key (11, 9) lies in tile 1·2 + 1 = 3. A zero-width grid has no tiles.
TEST(GridTiles, KeysFallIntoTheirTilesOnEverySize)
{
    struct Case
    {
        int cols, rows, x, y, tile, tiles;
    };
    const Case cases[] = {
        {16, 8, 9, 3, 1, 2},   {16, 8, 7, 7, 0, 2},   {16, 16, 3, 12, 2, 4}, {16, 16, 15, 15, 3, 4},
        {8, 8, 0, 0, 0, 1},    {12, 10, 11, 9, 3, 4}, {0, 8, 9, 3, 0, 0},
    };
    for (const Case& c : cases)
    {
        const TileGeometry g{c.cols, c.rows};
        EXPECT_EQ(g.tileOf(c.x, c.y), c.tile) << c.cols << "x" << c.rows << " key " << c.x << "," << c.y;
        EXPECT_EQ(g.tileCount(), c.tiles) << c.cols << "x" << c.rows;
    }
    const TileGeometry g{16, 16};
    EXPECT_EQ(g.originX(3), 8);
    EXPECT_EQ(g.originY(3), 8);
    EXPECT_EQ(g.originX(2), 0);
    EXPECT_EQ(g.originY(2), 8);
}

TEST(GridTiles, IsoKeyboardRisesThreeStepsRightAndOneUp)
{
    // The C pads of a tile and key (9, 3) of a 16 x 8 grid (pad 1, 3).
    struct Case
    {
        int c, r, note;
    };
    // Every expected note fits C-major degree 3(c − 1) + (7 − r) counted from 36 at pad (1, 7).
    // Pad (4, 2) is degree 14, two octaves up: 60.
    const Case cases[] = {{1, 0, 48}, {6, 1, 72}, {4, 2, 60}, {2, 3, 48}, {7, 4, 72}, {5, 5, 60},
                          {3, 6, 48}, {1, 7, 36}, {1, 3, 43}, {2, 7, 41}, {1, 6, 38}};
    for (const Case& c : cases)
        EXPECT_EQ(isoNote(c.c, c.r), c.note) << "pad " << c.c << "," << c.r;
    // Three steps per column against seven degrees visits each degree once per row, so each of the
    // eight rows holds one C.
    int roots = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 1; c <= 7; ++c)
            roots += isoNote(c, r) % 12 == 0 ? 1 : 0;
    EXPECT_EQ(roots, 8);
}

TEST(GridTiles, SliceMixAndRateScales)
{
    EXPECT_DOUBLE_EQ(slicePosition(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(slicePosition(7, 7), 1.0);
    // Pad (c, r) gives ((c − 1) + 7r) / 55, so (2, 1) is 8 / 55.
    EXPECT_DOUBLE_EQ(slicePosition(2, 1), 8.0 / 55.0);
    EXPECT_DOUBLE_EQ(mixPan(1), -1.0);
    EXPECT_DOUBLE_EQ(mixPan(4), 0.0);
    EXPECT_DOUBLE_EQ(mixPan(7), 1.0);
    // Level falls 3 dB per row from +6, and row 7 is silence.
    EXPECT_DOUBLE_EQ(mixLevelDb(0), 6.0);
    EXPECT_DOUBLE_EQ(mixLevelDb(6), -12.0);
    EXPECT_TRUE(std::isinf(mixLevelDb(7)) && mixLevelDb(7) < 0.0);

    EXPECT_DOUBLE_EQ(padRate(7, 0), 2.0);
    EXPECT_DOUBLE_EQ(padRate(1, 7), -2.0);
    EXPECT_DOUBLE_EQ(padRate(1, 0), 0.0);

    struct Case
    {
        double in, out;
    };
    // Rates clamp to ±2, NaN and tiny values give 0, 0.054 lands on 0.05, and 1.03 snaps to the
    // nearest 1/120 octave.
    const Case cases[] = {{0.0, 0.0},   {1e-13, 0.0},  {0.054, 0.05}, {-0.117, -0.12},
                          {3.0, 2.0},   {-9.0, -2.0},  {1.0, 1.0},    {std::nan(""), 0.0},
                          {1.03, std::exp2(std::round(std::log2(1.03) * 120.0) / 120.0)}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(quantizeGridRate(c.in), c.out) << "q(" << c.in << ")";
}

TEST(GridTiles, LevelsAndQuantizeUnit)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(gridLevelForEngine(-inf), -inf);
    EXPECT_EQ(gridLevelForEngine(-159.9999999995), -inf);
    EXPECT_DOUBLE_EQ(gridLevelForEngine(-159.9), -159.9);
    EXPECT_DOUBLE_EQ(gridLevelForEngine(20.0), 12.0);
    EXPECT_DOUBLE_EQ(gridLevelForEngine(std::nan("")), 0.0);
    EXPECT_DOUBLE_EQ(gridLevelForRange(-inf), -160.0);
    EXPECT_DOUBLE_EQ(gridLevelForRange(std::nan("")), 0.0);

    // The cases fit 60 / bpm × 2^(k − 4) for k from 1 to 6, and 0 outside that range.
    EXPECT_DOUBLE_EQ(gridQuantizeUnit(4, 120.0), 0.5);
    EXPECT_DOUBLE_EQ(gridQuantizeUnit(1, 120.0), 0.0625);
    EXPECT_DOUBLE_EQ(gridQuantizeUnit(6, 0.0), 240.0); // bpm clamped to 1
    EXPECT_DOUBLE_EQ(gridQuantizeUnit(0, 120.0), 0.0);
    EXPECT_DOUBLE_EQ(gridQuantizeUnit(7, 120.0), 0.0);
}

} // namespace
} // namespace vesk
