// EngineConfig and EngineBlock: how the engine is sized once, and the block of
// audio handed to every `process` call.
#pragma once

#include <cstdint>

namespace vesk
{

/// Sizes every engine table. All three must be non-zero and the rate > 0.
struct EngineConfig
{
    double sampleRate = 48000.0;         ///< Hz; one engine frame per host sample
    std::uint32_t maxVoices = 16;        ///< loop slots
    std::uint32_t maxBlockFrames = 1024; ///< longest block `process` accepts
};

/// One block of audio. Inputs and outputs are distinct arrays of at least
/// `frameCount` doubles; the outputs are overwritten.
struct EngineBlock
{
    const double* inputLeft = nullptr;
    const double* inputRight = nullptr;
    double* outputLeft = nullptr;
    double* outputRight = nullptr;
    std::uint32_t frameCount = 0;
};

} // namespace vesk
