/*
 * Holds the pure arithmetic behind the grid's 8 x 8 tiles, with no state. TileGeometry numbers the
 * tiles row by row across the grid. The free functions turn an in-tile pad (c, r) into an iso
 * note, a slice position, a mix pan or level, or a quantised rate, and convert levels and quantize
 * units for the engine. Each function clamps its input, so out-of-range pads and NaN still give a
 * value inside the documented range.
 */
#include "GridTiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vesk
{

int TileGeometry::tilesPerRow() const noexcept
{
    // Ceiling division: 9 columns give (9 + 7) / 8 = 2 tiles per row, 16 give 2, 17 give 3.
    return cols < 1 ? 0 : (cols + tileSize - 1) / tileSize;
}

int TileGeometry::tileCount() const noexcept
{
    // A grid with columns but no rows has no tiles; 16 x 8 gives 2 x 1 = 2.
    return rows < 1 ? 0 : tilesPerRow() * ((rows + tileSize - 1) / tileSize);
}

int TileGeometry::tileOf(int x, int y) const noexcept
{
    if (cols < 1)
        return 0;
    // Tiles are numbered row-major: on a 16-column grid, key (10, 9) lies in tile (9 / 8) x 2 + 10
    // / 8 = 3.
    return (y / tileSize) * tilesPerRow() + x / tileSize;
}

int TileGeometry::originX(int tile) const noexcept
{
    const int perRow = tilesPerRow();
    // The guard keeps an empty grid from taking a modulo or division by zero.
    return perRow < 1 ? 0 : (tile % perRow) * tileSize;
}

int TileGeometry::originY(int tile) const noexcept
{
    const int perRow = tilesPerRow();
    return perRow < 1 ? 0 : (tile / perRow) * tileSize;
}

int isoNote(int c, int r) noexcept
{
    static constexpr std::array<int, 7> major{0, 2, 4, 5, 7, 9, 11};
    // i counts C-major scale steps: 3 per column to the right, 1 per row upward. (1, 7) gives i =
    // 0, so note 36; (1, 0) gives i = 7, so o = 1 and 0 + 12 + 36 = 48; (2, 7) gives i = 3, so 5 +
    // 36 = 41.
    const int i = 3 * c - r + 4;
    // Floor division: i is never below -3 for pads, but stay exact anyway.
    const int o = i >= 0 ? i / 7 : -((-i + 6) / 7);
    // Because o is floor(i / 7), i - 7o always falls in 0..6 and indexes the scale table in
    // bounds.
    const int note = major[static_cast<std::size_t>(i - 7 * o)] + 12 * o + 36;
    return std::clamp(note, 0, 127);
}

double slicePosition(int c, int r) noexcept
{
    // Pad index 0 maps to 0.0 and index 55 to 1.0; pad (1, 1) has index 7 and maps to 7 / 55.
    return static_cast<double>(padIndex(c, r)) / static_cast<double>(padsPerTile - 1);
}

double mixPan(int c) noexcept
{
    static constexpr std::array<double, 7> pans{-1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0};
    // Columns outside 1..7 clamp to the nearest edge, so the menu column 0 reads as -1.
    return pans[static_cast<std::size_t>(std::clamp(c, 1, 7) - 1)];
}

double mixLevelDb(int r) noexcept
{
    static constexpr std::array<double, 8> levels{6.0, 3.0, 0.0, -3.0, -6.0, -9.0, -12.0,
                                                  -std::numeric_limits<double>::infinity()};
    // Row 7 is -infinity, which gridLevelForEngine later passes on as silence.
    return levels[static_cast<std::size_t>(std::clamp(r, 0, 7))];
}

double quantizeGridRate(double v) noexcept
{
    if (std::isnan(v))
        return 0.0;
    v = std::clamp(v, -2.0, 2.0);
    const double magnitude = std::abs(v);
    if (magnitude <= 1e-12)
        return 0.0;
    if (magnitude < 0.125)
        return std::round(v * 100.0) / 100.0;
    // Tenths of a semitone: 120 steps per octave.
    const double k = std::round(std::log2(magnitude) * 120.0);
    // For 1.5, log2(1.5) x 120 is about 70.2, so k = 70 and the result is 2^(70/120), about 1.498.
    const double q = std::clamp(std::exp2(k / 120.0), 0.125, 2.0);
    return v < 0.0 ? -q : q;
}

double padRate(int c, int r) noexcept
{
    // Column 1 and row 0 give 0, a stopped rate; (7, 0) gives +2 and (1, 7) gives -2.
    return quantizeGridRate(((c - 1) / 6.0 - r / 7.0) * 2.0);
}

double gridLevelForEngine(double db) noexcept
{
    if (std::isnan(db))
        return 0.0;
    // The threshold sits just above -160, so -160 itself and -infinity both become silence.
    if (db <= silenceThresholdDb)
        return -std::numeric_limits<double>::infinity();
    return std::clamp(db, -160.0, 12.0);
}

double gridLevelForRange(double db) noexcept
{
    if (std::isnan(db))
        return 0.0;
    return std::clamp(db, -160.0, 12.0); // -infinity clamps to -160
}

double gridQuantizeUnit(int lengthQuantizeMode, double bpm) noexcept
{
    if (lengthQuantizeMode < 1 || lengthQuantizeMode > 6)
        return 0.0;
    // Mode 1..6: 1/32, 1/16, 1/8, 1/4, 1/2, 1 of a 4-beat bar.
    const double fraction = std::ldexp(1.0, lengthQuantizeMode - 6);
    // A NaN tempo counts as 1 bpm, which gives the longest unit.
    const double beatsPerMinute = std::isnan(bpm) ? 1.0 : std::clamp(bpm, 1.0, 300.0);
    return fraction * 4.0 * 60.0 / beatsPerMinute;
}

int roundHalfAway(double v) noexcept
{
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::round(v));
}

} // namespace vesk
