// GridInputQueue: the grid's key events on their way from the device thread
// to the audio thread, which applies them at the start of its next block.
// A fixed ring under a spin lock: neither side ever allocates.
#pragma once

#include "SpinLock.h"

#include <array>
#include <cstddef>

namespace vesk
{

/// One key change as the audio thread applies it.
struct GridInputEvent
{
    int x = 0;       ///< whole-grid column
    int y = 0;       ///< whole-grid row
    int pressed = 0; ///< 1 down, 0 up
    int tile = 0;
    double timeSeconds = 0.0; ///< when the key changed (the processor's clock)
};

class GridInputQueue final
{
public:
    /// Far more than a player can press between two audio blocks; with audio
    /// stopped the oldest events go first (so a later release still arrives).
    static constexpr std::size_t capacity = 1024;
    using Batch = std::array<GridInputEvent, capacity>;

    /// Appends an event, dropping the oldest when full. Any thread; holds the
    /// spin lock only for the copy; never allocates.
    void push(const GridInputEvent& event) noexcept;

    /// Moves every queued event, oldest first, into `out`; returns how many.
    /// Any thread (the audio thread); never allocates.
    std::size_t takeAll(Batch& out) noexcept;

    /// Events dropped because the ring was full, since construction.
    std::size_t dropped() const noexcept { return droppedCount; }

private:
    SpinLock lock;
    Batch ring{};
    std::size_t head = 0; ///< index of the oldest event
    std::size_t count = 0;
    std::size_t droppedCount = 0;
};

} // namespace vesk
