// LoopRebase: where one loop lands when the engine changes its sample rate:
// the buffers holding its audio at the new rate and its positions in frames
// of that rate.
#pragma once

#include "VoiceHandle.h"

#include <cstdint>

namespace vesk
{

struct LoopRebase
{
    VoiceHandle handle = invalidVoiceHandle;
    double* bufferLeft = nullptr; ///< the caller's buffers, `capacity` frames each
    double* bufferRight = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t windowStart = 0; ///< window [start, end), end <= capacity
    std::uint32_t windowEnd = 0;
    bool hasRecordedRegion = false; ///< the recorded region below holds
    std::uint32_t recordedStart = 0;
    std::uint32_t recordedEnd = 0;
    std::uint32_t touchedStart = 0; ///< frames that may hold sound: [start, end),
    std::uint32_t touchedEnd = 0;   ///< start == end when the loop is silent
    double positionFrames = 0.0; ///< the play head, cut into the window
    double rateRatio = 1.0;      ///< source rate of the material / engine rate
};

} // namespace vesk
