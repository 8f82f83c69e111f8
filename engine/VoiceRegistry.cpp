/*
 * Keeps the table of voice slots, each with an in-use flag, a generation and a published position.
 * allocate takes the lowest free slot and builds a handle from that slot's current generation.
 * release advances the generation before freeing the slot, so handles issued earlier stop passing
 * isValid. Only allocate and release change the flag and generation; the other methods just read
 * them.
 */
#include "VoiceRegistry.h"

namespace vesk
{

void VoiceRegistry::initialize(std::uint32_t slotCount)
{
    // Replaces every slot with a new unused one at generation 1, so handles issued before this
    // call may become valid again.
    slots = std::make_unique<Slot[]>(slotCount);
    count = slotCount;
    used.store(0, std::memory_order_relaxed);
}

EngineStatus VoiceRegistry::allocate(VoiceHandle& handle) noexcept
{
    for (std::uint32_t slot = 0; slot < count; ++slot)
    {
        if (slots[slot].inUse.load(std::memory_order_relaxed))
            continue;
        slots[slot].inUse.store(true, std::memory_order_release);
        used.fetch_add(1, std::memory_order_relaxed);
        handle = makeVoiceHandle(slots[slot].generation.load(std::memory_order_relaxed), slot);
        return EngineStatus::ok;
    }
    handle = invalidVoiceHandle;
    return EngineStatus::capacityExceeded;
}

void VoiceRegistry::release(std::uint32_t slot) noexcept
{
    if (slot >= count || !slots[slot].inUse.load(std::memory_order_relaxed))
        return;
    const std::uint32_t generation = slots[slot].generation.load(std::memory_order_relaxed);
    // Generation 0 is never issued: it marks the invalid handle.
    slots[slot].generation.store(generation == 0xFFFFFFFFu ? 1u : generation + 1,
                                 std::memory_order_relaxed);
    slots[slot].inUse.store(false, std::memory_order_release);
    used.fetch_sub(1, std::memory_order_relaxed);
}

bool VoiceRegistry::isValid(VoiceHandle handle) const noexcept
{
    const std::uint32_t slot = voiceHandleSlot(handle);
    const std::uint32_t generation = voiceHandleGeneration(handle);
    // Rejects the invalid handle's slot and generation 0 before indexing the array.
    if (slot == 0xFFFFFFFFu || generation < 1 || slot >= count)
        return false;
    return slots[slot].inUse.load(std::memory_order_acquire) &&
           slots[slot].generation.load(std::memory_order_relaxed) == generation;
}

bool VoiceRegistry::isUsed(std::uint32_t slot) const noexcept
{
    return slot < count && slots[slot].inUse.load(std::memory_order_acquire);
}

std::uint32_t VoiceRegistry::generation(std::uint32_t slot) const noexcept
{
    return slot < count ? slots[slot].generation.load(std::memory_order_relaxed) : 0u;
}

} // namespace vesk
