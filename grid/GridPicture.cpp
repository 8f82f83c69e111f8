/*
 * Paints the grid's LED brightness map from loop-engine state and pattern flags. EngineLoopReader
 * adapts the engine to the reader interface. drawGridPicture clears the buffer, then for each tile
 * lights the mode and menu column and calls one mode painter: iso heads, slice window, mix pan and
 * level, or rate. Every write goes through Canvas, which clips to the grid and keeps the brightest
 * value written to a cell, so overlapping lights never dim each other. The caller's heads vector
 * is reused as scratch from tile to tile.
 */
#include "GridPicture.h"

#include "GridTiles.h"
#include "LoopEngine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk
{

VoiceStatus EngineLoopReader::status(VoiceHandle loop) const
{
    return engine.getVoiceStatus(loop);
}

EngineResult<LoopWindowSeconds> EngineLoopReader::windowFraction(VoiceHandle loop) const
{
    return engine.getLoopWindowFraction(loop);
}

void EngineLoopReader::heads(VoiceHandle loop, std::vector<HeadInfo>& out) const
{
    // A failed query leaves the list empty, so heads from an earlier tile are never drawn for this
    // loop.
    if (engine.getHeads(loop, out) != EngineStatus::ok)
        out.clear();
}

namespace
{

/// Per note: the pads that play it (pad indices) and its fallback pad.
struct NoteCells
{
    // For each note, the indices of the pads that play it; padCount says how many entries are
    // valid.
    std::array<std::array<std::int8_t, padsPerTile>, 128> pads{};
    std::array<std::uint8_t, 128> padCount{};
    std::array<std::int8_t, 128> fallback{};

    // Pads are walked row by row over columns 1..padColumns, so each pad is added once. The
    // fallback for a note is the last of its pads in that order.
    NoteCells()
    {
        fallback.fill(-1);
        for (int r = 0; r < tileSize; ++r)
            for (int c = 1; c <= padColumns; ++c)
            {
                const auto note = static_cast<std::size_t>(isoNote(c, r));
                pads[note][padCount[note]++] = static_cast<std::int8_t>(padIndex(c, r));
                fallback[note] = static_cast<std::int8_t>(padIndex(c, r));
            }
    }
};

const NoteCells& noteCells()
{
    // A function-local static, built once on first use; C++ makes that initialisation thread-safe.
    static const NoteCells cells;
    return cells;
}

/// Writes keep the larger value; cells outside the grid are skipped.
struct Canvas
{
    std::vector<float>& cells;
    int cols;
    int rows;

    void light(int x, int y, float value) const
    {
        // Out-of-grid writes are ignored; otherwise the cell keeps the maximum of old and new
        // values.
        if (x < 0 || y < 0 || x >= cols || y >= rows)
            return;
        float& cell = cells[static_cast<std::size_t>(x + y * cols)];
        cell = std::max(cell, value);
    }
};

// Pan index i lights tile column 1 + i; level index i lights row i, and row 7 stands for silence.
constexpr std::array<double, 7> panSteps{-1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0};
constexpr std::array<double, 7> levelSteps{6.0, 3.0, 0.0, -3.0, -6.0, -9.0, -12.0};

/// Index of the nearest step, ties to the lower index.
template <std::size_t N>
int nearestIndex(const std::array<double, N>& steps, double v)
{
    // The strict < keeps the lower index on ties: pan 0.375 sits 0.125 from both 0.25 and 0.5 and
    // picks index 4, the 0.25 step.
    int best = 0;
    for (int i = 1; i < static_cast<int>(N); ++i)
        if (std::abs(steps[static_cast<std::size_t>(i)] - v) < std::abs(steps[static_cast<std::size_t>(best)] - v))
            best = i;
    return best;
}

int sliceIndexOf(double fraction)
{
    // Fractions outside 0..1 land on the first or last pad; in between, the value scales to
    // padsPerTile - 1 and rounds with roundHalfAway.
    return roundHalfAway(std::clamp(fraction, 0.0, 1.0) * (padsPerTile - 1));
}

void drawIso(const Canvas& canvas, int x0, int y0, VoiceHandle loop, const GridPictureInput& input,
             std::vector<HeadInfo>& heads)
{
    const NoteCells& cells = noteCells();
    // Every pad whose iso note is a multiple of 12 gets the root light.
    for (int r = 0; r < tileSize; ++r)
        for (int c = 1; c <= padColumns; ++c)
            if (isoNote(c, r) % 12 == 0)
                canvas.light(x0 + c, y0 + r, rootPadLight);

    input.reader->heads(loop, heads);
    for (const HeadInfo& head : heads)
    {
        // Only heads of kind 2 with notes up to 127 are drawn.
        if (head.kind != 2 || head.note > 127)
            continue;
        // The head's gain, clamped to 0..1 with NaN read as 0, becomes the brightness of its pad.
        const float level = static_cast<float>(std::clamp(std::isnan(head.gain) ? 0.0 : head.gain, 0.0, 1.0));
        // The pressed key is preferred, and its bound cell is already whole-grid, so no tile
        // origin is added. Otherwise the note's fallback pad shows the level, and every pad of the
        // note then gets at least notePadLight.
        if (const auto bound = input.bindings->find(loop, head.note))
        {
            canvas.light(bound->x, bound->y, level);
        }
        else if (const int k = cells.fallback[head.note]; k >= 0)
        {
            canvas.light(x0 + padColumnOf(k), y0 + padRowOf(k), level);
        }
        for (int i = 0; i < cells.padCount[head.note]; ++i)
        {
            const int k = cells.pads[head.note][static_cast<std::size_t>(i)];
            canvas.light(x0 + padColumnOf(k), y0 + padRowOf(k), notePadLight);
        }
    }
}

void lightSlice(const Canvas& canvas, int x0, int y0, int k, float value)
{
    canvas.light(x0 + padColumnOf(k), y0 + padRowOf(k), value);
}

void drawSlice(const Canvas& canvas, int x0, int y0, VoiceHandle loop, const VoiceStatus& status, bool statusOk,
               const GridLoopReader& reader)
{
    const auto window = reader.windowFraction(loop);
    if (window.ok())
    {
        const int a = sliceIndexOf(window.value.startSeconds);
        const int b = sliceIndexOf(window.value.endSeconds);
        // The window's ends may come in either order; every pad between them, inclusive, is lit.
        for (int k = std::min(a, b); k <= std::max(a, b); ++k)
            lightSlice(canvas, x0, y0, k, rootPadLight);
    }
    // The current position is drawn at full light over the window.
    if (statusOk)
        lightSlice(canvas, x0, y0, sliceIndexOf(status.spanPosition), fullLight);
}

void drawMix(const Canvas& canvas, int x0, int y0, const VoiceStatus& status)
{
    // The pan picks the column, so pan 0 lights column 4.
    const int c = 1 + nearestIndex(panSteps, status.panCurrent);
    const double db = status.volumeCurrentDb;
    // Row 7 marks silence. NaN is read as 0 dB (row 2), and -4.5 dB ties between -3 and -6 and
    // takes row 3.
    int r = 7;
    if (std::isnan(db) || db > silenceThresholdDb)
        r = nearestIndex(levelSteps, std::isnan(db) ? 0.0 : std::clamp(db, -160.0, 12.0));
    canvas.light(x0 + c, y0 + r, fullLight);
}

void drawRate(const Canvas& canvas, int x0, int y0, const VoiceStatus& status)
{
    // Scanning starts at pad (1, 0) with a strict <, so the first pad at the smallest distance
    // from the quantised rate wins.
    const double target = quantizeGridRate(status.rate);
    int bestC = 1;
    int bestR = 0;
    double bestDistance = std::abs(padRate(1, 0) - target);
    for (int r = 0; r < tileSize; ++r)
        for (int c = 1; c <= padColumns; ++c)
            if (const double distance = std::abs(padRate(c, r) - target); distance < bestDistance)
            {
                bestDistance = distance;
                bestC = c;
                bestR = r;
            }
    canvas.light(x0 + bestC, y0 + bestR, fullLight);
}

} // namespace

GridCell isoFallbackPad(int note) noexcept
{
    // Out-of-range or unplayed notes give {-1, -1}; otherwise the result is the pad's position
    // inside a tile, without any origin.
    if (note < 0 || note > 127)
        return {-1, -1};
    const int k = noteCells().fallback[static_cast<std::size_t>(note)];
    return k < 0 ? GridCell{-1, -1} : GridCell{padColumnOf(k), padRowOf(k)};
}

void drawGridPicture(int cols, int rows, const GridPictureInput& input, std::vector<float>& brightness,
                     std::vector<HeadInfo>& heads)
{
    // Negative sizes count as zero, and the buffer is cleared before any early return, so missing
    // input gives a dark frame.
    const auto cells = static_cast<std::size_t>(std::max(0, cols)) * static_cast<std::size_t>(std::max(0, rows));
    brightness.assign(cells, 0.0f);
    if (cols < 1 || rows < 1 || input.bindings == nullptr || input.reader == nullptr)
        return;
    const Canvas canvas{brightness, cols, rows};
    const TileGeometry geometry{cols, rows};
    // A tile is drawn only if it both fits the grid and has flags.
    const int tileCount = std::min<int>(geometry.tileCount(), static_cast<int>(input.tiles.size()));
    for (int tile = 0; tile < tileCount; ++tile)
    {
        const int x0 = geometry.originX(tile);
        const int y0 = geometry.originY(tile);
        const GridTileFlags& flags = input.tiles[static_cast<std::size_t>(tile)];
        // The mode's enum value picks the row of the tile's column 0 to light.
        canvas.light(x0, y0 + static_cast<int>(flags.mode), fullLight);

        const auto index = static_cast<std::size_t>(tile);
        // A tile without a loop entry shows only its mode light.
        if (index >= input.tileLoops.size())
            continue;
        const VoiceHandle loop = input.tileLoops[index];
        const VoiceStatus status = input.reader->status(loop);
        // A failed status leaves the play and record lights off and skips mix and rate; slice
        // still draws its window when that query succeeds.
        const bool statusOk = status.status == EngineStatus::ok;
        if (statusOk)
        {
            if (status.playing != 0)
                canvas.light(x0, y0 + menuRowPlayLoop, fullLight);
            if (status.recording != 0)
                canvas.light(x0, y0 + menuRowRecordLoop, fullLight);
        }
        // Pattern lights come from the tile flags, not from the engine.
        if (flags.patternPlaying)
            canvas.light(x0, y0 + menuRowPlayPattern, fullLight);
        if (flags.patternRecording)
            canvas.light(x0, y0 + menuRowRecordPattern, fullLight);

        switch (flags.mode)
        {
        case TileMode::liveIso:
            drawIso(canvas, x0, y0, loop, input, heads);
            break;
        case TileMode::liveSlice:
            drawSlice(canvas, x0, y0, loop, status, statusOk, *input.reader);
            break;
        case TileMode::liveMix:
            if (statusOk)
                drawMix(canvas, x0, y0, status);
            break;
        case TileMode::liveRate:
            if (statusOk)
                drawRate(canvas, x0, y0, status);
            break;
        }
    }
}

} // namespace vesk
