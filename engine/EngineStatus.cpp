/*
 * Maps each EngineStatus enumerator to its fixed snake_case name through one switch; a byte value
 * outside the seven enumerators falls through to the shared fallback name.
 */
#include "EngineStatus.h"

namespace vesk
{

std::string_view engineStatusName(EngineStatus status) noexcept
{
    switch (status)
    {
    case EngineStatus::ok:
        return "ok";
    case EngineStatus::invalidArgument:
        return "invalid_argument";
    case EngineStatus::invalidVoiceId:
        return "invalid_voice_id";
    case EngineStatus::capacityExceeded:
        return "capacity_exceeded";
    case EngineStatus::nullPointer:
        return "null_pointer";
    case EngineStatus::queueOverflow:
        return "queue_overflow";
    case EngineStatus::invalidState:
        return "invalid_state";
    }
    // Reached only when the value matches no enumerator, for example a status cast from a raw byte
    // of 7.
    return "unknown_status";
}

} // namespace vesk
