#include "CommandQueue.h"

namespace vesk
{

// The ring follows the bounded multi-producer queue of Dmitry Vyukov: each
// cell carries the counter value at which it may next be written (n) or read
// (n + 1), so producers claim cells with one compare-and-swap and the consumer
// never sees a half-written record.

CommandQueue::CommandQueue()
    : cells(std::make_unique<Cell[]>(capacity)),
      pending(std::make_unique<CommandRecord[]>(pendingCapacity))
{
    reset();
}

EngineStatus CommandQueue::push(CommandRecord record) noexcept
{
    std::uint64_t position = writeCount.load(std::memory_order_relaxed);
    for (;;)
    {
        Cell& cell = cells[position % capacity];
        const std::uint64_t ready = cell.ready.load(std::memory_order_acquire);
        if (ready == position)
        {
            if (writeCount.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                record.sequence = sequenceCounter.fetch_add(1, std::memory_order_relaxed);
                cell.record = record;
                cell.ready.store(position + 1, std::memory_order_release);
                return EngineStatus::ok;
            }
        }
        else if (ready < position)
        {
            // The cell still holds an entry from one lap ago: the ring is full.
            overflow.fetch_add(1, std::memory_order_relaxed);
            return EngineStatus::queueOverflow;
        }
        else
        {
            position = writeCount.load(std::memory_order_relaxed);
        }
    }
}

bool CommandQueue::pop(CommandRecord& out) noexcept
{
    const std::uint64_t position = readCount.load(std::memory_order_relaxed);
    Cell& cell = cells[position % capacity];
    if (cell.ready.load(std::memory_order_acquire) != position + 1)
        return false; // empty, or a producer is still writing this cell
    out = cell.record;
    cell.ready.store(position + capacity, std::memory_order_release);
    readCount.store(position + 1, std::memory_order_release);
    return true;
}

std::uint64_t CommandQueue::size() const noexcept
{
    return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_acquire);
}

void CommandQueue::reset() noexcept
{
    for (std::uint32_t i = 0; i < capacity; ++i)
        cells[i].ready.store(i, std::memory_order_relaxed);
    pendingCount = 0;
    writeCount.store(0, std::memory_order_relaxed);
    readCount.store(0, std::memory_order_relaxed);
    overflow.store(0, std::memory_order_relaxed);
    sequenceCounter.store(0, std::memory_order_relaxed);
}

} // namespace vesk
