// GridPicture: the grid's LED picture, drawn once per 16 ms frame on the
// device thread (the FrameCallback body). For every tile: its mode light,
// the loop's play and record lights, the pattern lights, and per mode where
// the loop stands (sounding notes at their envelope level, the slice window
// and play head, the mix position, the rate position). It reads snapshots
// and thread-safe engine read-outs only and never changes any state.
#pragma once

#include "EngineReadouts.h"
#include "EngineResult.h"
#include "GridEnvelopeBindings.h"
#include "GridSurface.h"
#include "VoiceHandle.h"

#include <span>
#include <vector>

namespace vesk
{

class LoopEngine;

/// The engine read-outs the picture uses. Any thread; never blocks.
class GridLoopReader
{
public:
    virtual ~GridLoopReader() = default;
    virtual VoiceStatus status(VoiceHandle loop) const = 0;
    virtual EngineResult<LoopWindowSeconds> windowFraction(VoiceHandle loop) const = 0;
    /// Replaces `out` with the loop's heads and sounding notes (empty on failure).
    virtual void heads(VoiceHandle loop, std::vector<HeadInfo>& out) const = 0;
};

/// The reader over a real engine.
class EngineLoopReader final : public GridLoopReader
{
public:
    explicit EngineLoopReader(const LoopEngine& engine) : engine(engine) {}
    VoiceStatus status(VoiceHandle loop) const override;
    EngineResult<LoopWindowSeconds> windowFraction(VoiceHandle loop) const override;
    void heads(VoiceHandle loop, std::vector<HeadInfo>& out) const override;

private:
    const LoopEngine& engine;
};

/// Brightness values of the picture (LED level / 15).
inline constexpr float fullLight = 1.0f;
inline constexpr float rootPadLight = 4.0f / 15.0f;
inline constexpr float notePadLight = 2.0f / 15.0f;

/// What one frame reads.
struct GridPictureInput
{
    std::span<const VoiceHandle> tileLoops;  ///< loop of tile t, none beyond the end
    std::span<const GridTileFlags> tiles;    ///< mode and pattern flags per tile (copied)
    const GridEnvelopeBindings* bindings = nullptr;
    const GridLoopReader* reader = nullptr;
};

/// Draws the picture into `brightness` (resized to cols x rows, index
/// x + y x cols, values 0..1; every write keeps the larger value). Nothing
/// but zeros when cols or rows < 1 or an input is missing. `heads` is
/// scratch space kept between frames. Device thread; allocates only to grow
/// `brightness` or `heads`.
void drawGridPicture(int cols, int rows, const GridPictureInput& input, std::vector<float>& brightness,
                     std::vector<HeadInfo>& heads);

/// The tile-local pad (column, row) that lights a note played without a grid
/// key (MIDI): the last pad playing it in a scan of rows 0..7, columns 1..7
/// (the lowest row that plays it). {-1, -1} when no pad plays the note.
/// Any thread; pure.
GridCell isoFallbackPad(int note) noexcept;

} // namespace vesk
