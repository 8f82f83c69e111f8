// CommandQueue: the lock-free ring through which other threads hand work to
// the audio thread (loop-window moves, and voice operations called off the
// audio thread). `process` drains it at the start of every block.
#pragma once

#include "EngineStatus.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace vesk
{

/// Kind of a queued loop-window move.
inline constexpr std::uint8_t loopWindowCommandKind = 6;

/// One queued command. `startSeconds`/`endSeconds` carry a window; other
/// kinds use `values` and `extra` as their operation defines.
struct CommandRecord
{
    std::uint8_t kind = 0;
    std::uint32_t voiceSlot = 0;
    std::uint32_t generation = 0; ///< the handle's generation when queued
    std::uint64_t time = 0;       ///< engine sample clock when queued
    std::uint64_t sequence = 0;   ///< push order, assigned by the queue
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    double values[6] = {};
    std::uint64_t extra = 0;
};

/// A bounded ring of 1,024 commands with write, read and overflow counters,
/// plus the consumer's pending list of up to 2,048 commands sorted by
/// (time, sequence). Pushing never blocks and is safe from any number of
/// threads at once; draining belongs to the audio thread.
class CommandQueue final
{
public:
    /// Ring size: the 1,025th command pushed before a drain is refused.
    static constexpr std::uint32_t capacity = 1024;
    /// Commands the consumer holds between blocks.
    static constexpr std::uint32_t pendingCapacity = 2048;

    /// Allocates the ring and the pending list. Message thread.
    CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    /// Queues `record` (its sequence is assigned here). Returns
    /// "queue_overflow" and counts it when the ring is full; nothing is
    /// half-written. Any thread; never allocates or blocks.
    EngineStatus push(CommandRecord record) noexcept;

    /// Moves the entries present in the ring into the pending list (as many
    /// as it has room for; the rest wait in the ring for the next block, so
    /// nothing is ever dropped), sorts the list by (time, sequence) and passes
    /// every entry whose time lies before blockStart + frames to `apply` with
    /// its block offset; the rest stay pending in order. Audio thread; never
    /// allocates.
    template <typename Apply>
    void drain(std::uint64_t blockStart, std::uint32_t frames, Apply&& apply)
    {
        // Only what is there now: producers pushing on meanwhile must not
        // keep this loop going.
        const std::uint64_t present = size();
        CommandRecord record;
        for (std::uint64_t n = 0; n < present && pendingCount < pendingCapacity && pop(record); ++n)
            pending[pendingCount++] = record;
        std::sort(pending.get(), pending.get() + pendingCount,
                  [](const CommandRecord& a, const CommandRecord& b)
                  { return a.time != b.time ? a.time < b.time : a.sequence < b.sequence; });
        const std::uint64_t blockEnd = blockStart + frames;
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < pendingCount; ++i)
        {
            const CommandRecord& entry = pending[i];
            if (entry.time < blockEnd)
                apply(entry, entry.time > blockStart ? entry.time - blockStart : 0);
            else
                pending[kept++] = entry;
        }
        pendingCount = kept;
    }

    /// Commands refused because the ring was full, since the last reset. Any
    /// thread.
    std::uint64_t overflowCount() const noexcept
    {
        return overflow.load(std::memory_order_relaxed);
    }

    /// Commands in the ring, not yet drained. Any thread.
    std::uint64_t size() const noexcept;

    /// Commands drained but not yet due. Audio thread.
    std::uint32_t pendingSize() const noexcept { return pendingCount; }

    /// Empties the ring and the pending list and zeroes the counters. Only
    /// while nobody pushes or drains (engine initialisation).
    void reset() noexcept;

private:
    struct Cell
    {
        std::atomic<std::uint64_t> ready{0};
        CommandRecord record;
    };

    bool pop(CommandRecord& out) noexcept;

    std::unique_ptr<Cell[]> cells;
    std::unique_ptr<CommandRecord[]> pending;
    std::uint32_t pendingCount = 0;
    std::atomic<std::uint64_t> writeCount{0};
    std::atomic<std::uint64_t> readCount{0};
    std::atomic<std::uint64_t> overflow{0};
    std::atomic<std::uint64_t> sequenceCounter{0};
};

} // namespace vesk
