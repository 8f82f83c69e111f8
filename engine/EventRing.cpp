/*
 * Implements the event ring. Push copies one record into the slot at writeCount modulo 2,048 and
 * publishes it by storing the incremented count with release order. Drain copies the waiting
 * records into private scratch space, frees their slots by advancing readCount, then sorts the
 * copy and hands out its fields. Both counters only grow; the modulo turns them into slots.
 */
#include "EventRing.h"

#include <algorithm>
#include <tuple>

namespace vesk
{

EventRing::EventRing()
    : records(std::make_unique<Record[]>(capacity)), sortSpace(std::make_unique<Record[]>(capacity))
{
}

bool EventRing::push(EngineEventKind kind, std::uint32_t voiceSlot, std::uint64_t blockOffset,
                     std::uint64_t time) noexcept
{
    const std::uint64_t write = writeCount.load(std::memory_order_relaxed);
    const std::uint64_t read = readCount.load(std::memory_order_acquire);
    // write - read is the number of undrained records; at 2,048 the slot at write % capacity still
    // holds one, so the push is refused rather than overwriting it.
    if (write - read >= capacity)
    {
        overflow.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Record& record = records[write % capacity];
    record.kind = static_cast<std::uint8_t>(kind);
    record.voiceSlot = voiceSlot;
    record.blockOffset = blockOffset;
    record.time = time;
    // The sequence breaks ties in drain's sort, so events with equal time, kind and slot keep push
    // order.
    record.sequence = sequenceCounter.fetch_add(1, std::memory_order_relaxed);
    writeCount.store(write + 1, std::memory_order_release);
    return true;
}

std::uint32_t EventRing::drain(EngineEvent* destination, std::uint32_t maxEvents) noexcept
{
    const std::uint64_t read = readCount.load(std::memory_order_relaxed);
    const std::uint64_t write = writeCount.load(std::memory_order_acquire);
    const std::uint64_t available = write - read;
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({available, maxEvents, static_cast<std::uint64_t>(capacity)}));
    for (std::uint32_t i = 0; i < count; ++i)
        sortSpace[i] = records[(read + i) % capacity];
    // readCount advances before the sort, so the producer may reuse these slots at once; the sort
    // touches only the private copy.
    readCount.store(read + count, std::memory_order_release);

    std::sort(sortSpace.get(), sortSpace.get() + count,
              [](const Record& a, const Record& b)
              {
                  return std::tie(a.time, a.kind, a.voiceSlot, a.sequence) <
                         std::tie(b.time, b.kind, b.voiceSlot, b.sequence);
              });
    for (std::uint32_t i = 0; i < count; ++i)
    {
        destination[i].kind = sortSpace[i].kind;
        destination[i].voiceSlot = sortSpace[i].voiceSlot;
        destination[i].blockOffset = sortSpace[i].blockOffset;
        destination[i].time = sortSpace[i].time;
    }
    return count;
}

std::uint64_t EventRing::size() const noexcept
{
    return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_acquire);
}

void EventRing::reset() noexcept
{
    writeCount.store(0, std::memory_order_relaxed);
    readCount.store(0, std::memory_order_relaxed);
    overflow.store(0, std::memory_order_relaxed);
    sequenceCounter.store(0, std::memory_order_relaxed);
}

} // namespace vesk
