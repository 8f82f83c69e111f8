// GridEnvelopeBindings: which grid key last started each note on each loop,
// so the LED picture can light the pad the player pressed (at the note's
// envelope level) rather than any pad of the same note. The audio thread
// writes it during grid dispatch; the LED thread reads it every frame.
//
// A fixed table of atomics, one row per engine voice slot: writers never
// allocate and readers never lock. A reader racing a change sees the old or
// the new binding of a cell, which costs at most one frame of one LED.
#pragma once

#include "VoiceHandle.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace vesk
{

/// A grid cell: column x and row y of the whole grid.
struct GridCell
{
    int x = 0;
    int y = 0;

    bool operator==(const GridCell&) const = default;
};

class GridEnvelopeBindings final
{
public:
    /// One row per engine voice slot (the processor runs 16 voices).
    static constexpr std::uint32_t slotCount = 16;
    static constexpr int noteCount = 128;

    /// Binds (voice, note) to the key (x, y), replacing an earlier binding.
    /// Voices of a slot beyond slotCount are ignored. Audio thread (or a
    /// thread that has suspended it); never allocates or blocks.
    void bind(VoiceHandle voice, int note, int x, int y) noexcept;

    /// Drops every binding of `voice`. Same threads as bind.
    void dropLoop(VoiceHandle voice) noexcept;

    /// Drops every binding. Same threads as bind.
    void clear() noexcept;

    /// The key bound to (voice, note), if any. Any thread; lock-free.
    std::optional<GridCell> find(VoiceHandle voice, int note) const noexcept;

private:
    struct Row
    {
        std::atomic<VoiceHandle> voice{invalidVoiceHandle};
        /// 0: unbound; otherwise bit 31 set, x in bits 8..15, y in bits 0..7.
        std::array<std::atomic<std::uint32_t>, noteCount> cells{};
    };

    Row* rowOf(VoiceHandle voice) noexcept;
    std::array<Row, slotCount> rows{};
};

} // namespace vesk
