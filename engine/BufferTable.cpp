/*
 * Holds one entry per voice slot describing a loop's stereo buffer, capacity, window, recorded and
 * touched ranges, which readers copy out as a snapshot through entry. registerLoop sets pointers
 * and ranges before publishing present with release; clear withdraws present first.
 */
#include "BufferTable.h"

namespace vesk
{

void BufferTable::initialize(std::uint32_t voices)
{
    // Replaces any earlier table; entry treats slots at or past count as empty.
    entries = std::make_unique<Entry[]>(voices);
    count = voices;
}

void BufferTable::registerLoop(std::uint32_t slot, double* left, double* right,
                               std::uint32_t capacity, std::uint32_t windowStart,
                               std::uint32_t windowEnd) noexcept
{
    // Unlike entry, this does no bounds check: slot must be below count.
    Entry& e = entries[slot];
    e.left = left;
    e.right = right;
    e.capacity = capacity;
    setWindow(slot, windowStart, windowEnd);
    // A newly registered loop counts as recorded across its whole window and untouched.
    setRecorded(slot, windowStart, windowEnd);
    setTouched(slot, 0, 0);
    e.present.store(true, std::memory_order_release);
}

void BufferTable::clear(std::uint32_t slot) noexcept
{
    Entry& e = entries[slot];
    // Withdrawn before the pointers are cleared, the reverse of registerLoop's order.
    e.present.store(false, std::memory_order_release);
    e.left = nullptr;
    e.right = nullptr;
    e.capacity = 0;
    setWindow(slot, 0, 0);
    setRecorded(slot, 0, 0);
    setTouched(slot, 0, 0);
}

void BufferTable::setWindow(std::uint32_t slot, std::uint32_t start, std::uint32_t end) noexcept
{
    entries[slot].windowStart.store(start, std::memory_order_relaxed);
    entries[slot].windowEnd.store(end, std::memory_order_relaxed);
}

void BufferTable::setRecorded(std::uint32_t slot, std::uint32_t start, std::uint32_t end) noexcept
{
    entries[slot].recordedStart.store(start, std::memory_order_relaxed);
    entries[slot].recordedEnd.store(end, std::memory_order_relaxed);
}

void BufferTable::setTouched(std::uint32_t slot, std::uint32_t start, std::uint32_t end) noexcept
{
    entries[slot].touchedStart.store(start, std::memory_order_relaxed);
    entries[slot].touchedEnd.store(end, std::memory_order_relaxed);
}

BufferEntry BufferTable::entry(std::uint32_t slot) const noexcept
{
    // Out-of-range slots read as a default-constructed BufferEntry.
    if (slot >= count)
        return {};
    const Entry& e = entries[slot];
    BufferEntry copy;
    // Acquire pairs with registerLoop's release, so a present entry comes with the pointers and
    // capacity stored before it.
    copy.present = e.present.load(std::memory_order_acquire);
    copy.left = e.left;
    copy.right = e.right;
    copy.capacity = e.capacity;
    copy.windowStart = e.windowStart.load(std::memory_order_relaxed);
    copy.windowEnd = e.windowEnd.load(std::memory_order_relaxed);
    copy.recordedStart = e.recordedStart.load(std::memory_order_relaxed);
    copy.touchedStart = e.touchedStart.load(std::memory_order_relaxed);
    copy.touchedEnd = e.touchedEnd.load(std::memory_order_relaxed);
    copy.recordedEnd = e.recordedEnd.load(std::memory_order_relaxed);
    return copy;
}

} // namespace vesk
