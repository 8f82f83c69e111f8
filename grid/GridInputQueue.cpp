/*
 * Keeps grid key events in a bounded ring under a spin lock: push appends and evicts the oldest
 * event when full, and takeAll copies every event out oldest first and empties the ring.
 */
#include "GridInputQueue.h"

#include <mutex>

namespace vesk
{

void GridInputQueue::push(const GridInputEvent& event) noexcept
{
    std::lock_guard guard(lock);
    if (count == capacity)
    {
        head = (head + 1) % capacity;
        --count;
        ++droppedCount;
    }
    ring[(head + count) % capacity] = event;
    ++count;
}

std::size_t GridInputQueue::takeAll(Batch& out) noexcept
{
    std::lock_guard guard(lock);
    const std::size_t taken = count;
    for (std::size_t i = 0; i < taken; ++i)
        out[i] = ring[(head + i) % capacity];
    head = 0;
    count = 0;
    return taken;
}

} // namespace vesk
