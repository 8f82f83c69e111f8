// VeskProcessor: the grid. The runtime's lifecycle (created on first use by
// the constructor, prepareToPlay and createEditor, started each time,
// stopped with the processor), its key and frame callbacks, the grid's step
// of the audio block and the pattern text of saved sessions.
#include "VeskProcessor.h"

#include "GridLoopActions.h"
#include "ProcessorLog.h"

#include <mutex>

namespace vesk
{

// The runtime is created once and reused. Its key and frame callbacks call back into this
// processor.
void VeskProcessor::startGridRuntime()
{
    if (monomeRuntime == nullptr)
    {
        MonomeRuntimeOptions options;
        options.log = [](const std::string& line) { logLine(juce::String(line)); };
        monomeRuntime = std::make_unique<MonomeRuntime>(
            [this](unsigned x, unsigned y, bool pressed) { onGridKey(x, y, pressed); },
            [this](int cols, int rows, std::vector<float>& brightness) { onGridFrame(cols, rows, brightness); },
            std::move(options));
    }
    monomeRuntime->start();
}

void VeskProcessor::stopGridRuntime()
{
    if (monomeRuntime != nullptr)
        monomeRuntime->stop();
    // The runtime is destroyed after stopping, so the next start builds a new one with fresh
    // callbacks.
    monomeRuntime.reset();
}

MonomeStatusSummary VeskProcessor::monomeStatusSummary() const
{
    // With no runtime an empty summary is returned.
    if (monomeRuntime == nullptr)
        return {};
    return summarizeMonomeStatus(monomeRuntime->status());
}

void VeskProcessor::onGridKey(unsigned x, unsigned y, bool pressed)
{
    // Without a runtime the column count passed is 0. Keys are only queued here, with their time,
    // and are not handled in this callback.
    const int cols = monomeRuntime != nullptr ? monomeRuntime->connection().cols : 0;
    grid.queueKey(static_cast<int>(x), static_cast<int>(y), pressed, cols, now());
}

// The frame is drawn under structureMutex so the loop list cannot change while it is read.
void VeskProcessor::onGridFrame(int cols, int rows, std::vector<float>& brightness)
{
    // Loop operations hold this while they create, destroy or reload loops.
    const std::lock_guard structure(structureMutex);
    const auto tileLoops = getVoiceList();
    const TileGeometry geometry{cols, rows};
    // The tile count is clamped to the range 0 to modeTileCapacity, so a negative or oversized
    // grid cannot resize the scratch beyond the capacity.
    gridFrameTiles.resize(static_cast<std::size_t>(std::clamp(geometry.tileCount(), 0, GridSurface::modeTileCapacity)));
    grid.copyTileFlags(gridFrameTiles);
    const GridPictureInput input{*tileLoops, gridFrameTiles, &grid.bindings(), &gridReader};
    drawGridPicture(cols, rows, input, brightness, gridFrameHeads);
}

// This works like loopRefs: the span points into gridTileScratch and is valid until the next call.
std::span<const VoiceHandle> VeskProcessor::gridTileLoops() noexcept
{
    const std::size_t count = std::min(loops.size(), gridTileScratch.size());
    for (std::size_t i = 0; i < count; ++i)
        gridTileScratch[i] = loops[i].voice;
    return {gridTileScratch.data(), count};
}

void VeskProcessor::runGridStep(int frames, double rate)
{
    const auto tileLoops = gridTileLoops();
    const MonomeRuntime::Connection connection =
        monomeRuntime != nullptr ? monomeRuntime->connection() : MonomeRuntime::Connection{};
    grid.checkConnection(connection.connected, connection.cols, connection.rows, tileLoops, *gridActions);

    double unit = 0.0;
    {
        std::lock_guard guard(globalsLock);
        // The unit is read under globalsLock. An unset mode defaults to 0 and an unset tempo to
        // 120 BPM.
        unit = gridQuantizeUnit(globals.lengthQuantizeMode.value_or(0), globals.lengthQuantizeBpm.value_or(120.0));
    }
    grid.dispatch(tileLoops, unit, *gridActions);
    // Patterns advance by the block's duration in seconds, for example 512 / 48000 ≈ 0.0107 s.
    grid.advancePatterns(tileLoops, frames / rate, *gridActions);
}

std::string VeskProcessor::gridPatternText() const
{
    return grid.exportPatterns();
}

// error is written only when the import fails and a pointer was given.
bool VeskProcessor::setGridPatternText(const std::string& json, std::string* error)
{
    std::string why;
    const bool ok = grid.importPatterns(json, why);
    if (!ok && error != nullptr)
        *error = why;
    return ok;
}

} // namespace vesk
