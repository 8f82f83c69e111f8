// GridTiles: how the grid is cut into 8 x 8 tiles (one per loop, the left
// column a menu, the other 7 x 8 buttons pads) and what each pad means in
// each mode: the isomorphic note keyboard, slice positions, the mix pan and
// level field and the quantised playback-rate field.
#pragma once

#include <cstdint>

namespace vesk
{

/// A tile's pad mode (the menu rows 0..3 select it).
enum class TileMode : std::uint8_t
{
    liveIso = 0,   ///< `live_iso`: isomorphic note keyboard
    liveSlice = 1, ///< `live_slice`: jump and window selector
    liveMix = 2,   ///< `live_mix`: pan (columns) and level (rows)
    liveRate = 3,  ///< `live_rate`: playback rate field
};

inline constexpr int tileSize = 8;
/// Pads per tile: columns 1..7, rows 0..7.
inline constexpr int padColumns = 7;
inline constexpr int padsPerTile = padColumns * tileSize;
/// Menu rows of a tile's column 0.
inline constexpr int menuRowRecordPattern = 4;
inline constexpr int menuRowPlayPattern = 5;
inline constexpr int menuRowRecordLoop = 6;
inline constexpr int menuRowPlayLoop = 7;

/// The tiling of a cols x rows grid. Any thread; pure.
struct TileGeometry
{
    int cols = 0;
    int rows = 0;

    /// ceil(cols / 8); 0 for an empty grid.
    int tilesPerRow() const noexcept;
    /// tilesPerRow x ceil(rows / 8).
    int tileCount() const noexcept;
    /// The tile of key (x, y): (y / 8) x tilesPerRow + x / 8; 0 when cols < 1.
    int tileOf(int x, int y) const noexcept;
    /// Column and row of the tile's top-left cell.
    int originX(int tile) const noexcept;
    int originY(int tile) const noexcept;
};

/// In-tile column (0 = menu) and row of a grid cell.
constexpr int tileColumn(int x) noexcept { return x % tileSize; }
constexpr int tileRow(int y) noexcept { return y % tileSize; }

/// Index 0..55 of pad (c, r), c in 1..7: 7r + c - 1 (also its slice index).
constexpr int padIndex(int c, int r) noexcept { return padColumns * r + c - 1; }
/// Column 1..7 and row 0..7 of pad index k.
constexpr int padColumnOf(int k) noexcept { return 1 + k % padColumns; }
constexpr int padRowOf(int k) noexcept { return k / padColumns; }

/// The iso note of pad (c, r): moving right raises it three scale steps of C
/// major, moving up one; (1, 7) is 36 and (1, 0) is 48. Clamped to 0..127.
int isoNote(int c, int r) noexcept;

/// Slice position of pad (c, r): (7r + c - 1) / 55, 0 top left .. 1 bottom right.
double slicePosition(int c, int r) noexcept;

/// Mix pan of column 1..7: -1, -0.5, -0.25, 0, 0.25, 0.5, 1.
double mixPan(int c) noexcept;

/// Mix level of row 0..7 in dB: +6, +3, 0, -3, -6, -9, -12, -infinity.
double mixLevelDb(int r) noexcept;

/// The grid's rate quantiser: clamp to -2..2; |v| <= 1e-12 gives 0; |v| <
/// 0.125 rounds to a multiple of 0.01; otherwise the nearest tenth of a
/// semitone, 2^(k / 120), clamped to 0.125..2, with v's sign. NaN gives 0.
double quantizeGridRate(double v) noexcept;

/// Rate of pad (c, r): q(((c - 1) / 6 - r / 7) x 2), +2 top right .. -2
/// bottom left.
double padRate(int c, int r) noexcept;

/// Levels at or below this are silence (-infinity dB).
inline constexpr double silenceThresholdDb = -159.999999999;

/// A level for the engine: silence at or below the threshold, otherwise
/// clamped to -160..+12 dB; NaN counts as 0.
double gridLevelForEngine(double db) noexcept;

/// A level for range comparison: -infinity counts as -160, NaN as 0, then
/// clamped to -160..+12 dB.
double gridLevelForRange(double db) noexcept;

/// The pattern quantize unit in seconds for length-quantize mode 1..6
/// (1/32 .. 1 bar of 4 beats at clamp(bpm, 1, 300)); 0 (no unit) otherwise.
double gridQuantizeUnit(int lengthQuantizeMode, double bpm) noexcept;

/// Nearest integer, halves away from zero (std::round), for the LED scales.
int roundHalfAway(double v) noexcept;

} // namespace vesk
