// VoiceRegistry: the engine's slot table. It hands out slots with
// generations, so that a VoiceHandle of a destroyed loop never names the
// loop that later reuses its slot.
#pragma once

#include "EngineStatus.h"
#include "PublishedPosition.h"
#include "VoiceHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vesk
{

class VoiceRegistry final
{
public:
    /// Makes `slotCount` unused slots with generation 1. Message thread
    /// (engine initialisation); allocates.
    void initialize(std::uint32_t slotCount);

    /// Claims the first unused slot in ascending order and returns its
    /// handle; "capacity_exceeded" when every slot is in use. Message thread
    /// (structural change, audio suspended).
    EngineStatus allocate(VoiceHandle& handle) noexcept;

    /// Marks the slot unused and moves its generation on (0xFFFFFFFF wraps
    /// to 1). Message thread (structural change, audio suspended).
    void release(std::uint32_t slot) noexcept;

    /// True when the handle names a slot in use with its current generation.
    /// Any thread; never blocks.
    bool isValid(VoiceHandle handle) const noexcept;

    /// True when `slot` is in range and in use. Any thread.
    bool isUsed(std::uint32_t slot) const noexcept;

    /// The slot's current generation (0 when out of range). Any thread.
    std::uint32_t generation(std::uint32_t slot) const noexcept;

    /// Slots in use. Any thread.
    std::uint32_t usedCount() const noexcept { return used.load(std::memory_order_relaxed); }

    std::uint32_t slotCount() const noexcept { return count; }

    /// The slot's published play position. Slot must be in range.
    PublishedPosition& position(std::uint32_t slot) noexcept { return slots[slot].position; }
    const PublishedPosition& position(std::uint32_t slot) const noexcept
    {
        return slots[slot].position;
    }

private:
    struct Slot
    {
        std::atomic<bool> inUse{false};
        std::atomic<std::uint32_t> generation{1};
        PublishedPosition position;
    };

    std::unique_ptr<Slot[]> slots;
    std::uint32_t count = 0;
    std::atomic<std::uint32_t> used{0};
};

} // namespace vesk
