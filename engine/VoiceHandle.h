// VoiceHandle: the 64-bit id of one loop voice, (generation << 32) | slot.
// A handle becomes invalid for ever once its loop is destroyed, because the
// slot's generation moves on.
#pragma once

#include <cstdint>

namespace vesk
{

using VoiceHandle = std::uint64_t;

/// The handle that names no voice: slot 0xFFFFFFFF, generation 0.
inline constexpr VoiceHandle invalidVoiceHandle = 0x00000000FFFFFFFFull;

/// Builds a handle from its parts. Any thread; pure.
constexpr VoiceHandle makeVoiceHandle(std::uint32_t generation, std::uint32_t slot) noexcept
{
    return (static_cast<VoiceHandle>(generation) << 32) | slot;
}

/// Slot index (low 32 bits). Any thread; pure.
constexpr std::uint32_t voiceHandleSlot(VoiceHandle handle) noexcept
{
    return static_cast<std::uint32_t>(handle & 0xFFFFFFFFull);
}

/// Generation (high 32 bits). Any thread; pure.
constexpr std::uint32_t voiceHandleGeneration(VoiceHandle handle) noexcept
{
    return static_cast<std::uint32_t>(handle >> 32);
}

} // namespace vesk
