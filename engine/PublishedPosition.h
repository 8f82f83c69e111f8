// PublishedPosition: one voice's play position as the audio thread last
// published it, behind a sequence lock so that any thread can read a
// consistent (position, time) pair without ever blocking the writer.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk
{

/// A consistent snapshot of a published position.
struct PositionSnapshot
{
    double seconds = 0.0;   ///< play position in the voice's buffer
    std::uint64_t time = 0; ///< engine sample clock the position belongs to
};

/// Sequence-locked {sequence, position seconds, time}. One writer at a time
/// (the thread that applies voice operations: the audio thread); readers
/// anywhere.
class PublishedPosition final
{
public:
    /// Publishes a new pair. Writer thread; never blocks or allocates.
    void write(double seconds, std::uint64_t time) noexcept
    {
        const std::uint64_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        positionSeconds.store(seconds, std::memory_order_relaxed);
        sampleTime.store(time, std::memory_order_relaxed);
        sequence.store(s + 2, std::memory_order_release);
    }

    /// Reads a consistent pair, retrying while a write is in progress. Any
    /// thread; spins only while the writer is between its two stores.
    PositionSnapshot read() const noexcept
    {
        for (;;)
        {
            const std::uint64_t before = sequence.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            PositionSnapshot snapshot{positionSeconds.load(std::memory_order_relaxed),
                                      sampleTime.load(std::memory_order_relaxed)};
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == before)
                return snapshot;
        }
    }

    /// Sequence value: odd while a write is in progress. Any thread.
    std::uint64_t sequenceValue() const noexcept
    {
        return sequence.load(std::memory_order_acquire);
    }

private:
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<double> positionSeconds{0.0};
    std::atomic<std::uint64_t> sampleTime{0};
};

} // namespace vesk
