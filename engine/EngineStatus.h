// EngineStatus: the one-byte result of every engine operation, and its
// printable name.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk
{

enum class EngineStatus : std::uint8_t
{
    ok = 0,
    invalidArgument = 1,
    invalidVoiceId = 2,
    capacityExceeded = 3,
    nullPointer = 4,
    queueOverflow = 5,
    invalidState = 6,
};

/// The status's fixed name ("ok", "invalid_argument", ...); values the engine
/// never produces print as "unknown_status". Any thread; never allocates.
std::string_view engineStatusName(EngineStatus status) noexcept;

} // namespace vesk
