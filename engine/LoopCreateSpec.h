// LoopCreateSpec: everything `createLoop` needs to set up one loop voice over
// buffers the caller owns.
#pragma once

#include <cstdint>

namespace vesk
{

/// Arguments of `LoopEngine::createLoop`. The buffers hold `capacityFrames`
/// doubles each and must outlive the loop.
struct LoopCreateSpec
{
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacityFrames = 0;
    double lengthSeconds = 0.0; ///< window length, > 0
    double fadeSeconds = 0.01;  ///< head crossfade time, clamped to 0..10
    double inputGainLeft = 1.0; ///< main-input gains, clamped to 0..1
    double inputGainRight = 1.0;
    double inputWriteGain = 1.0; ///< 0..1
    double bufferKeepGain = 1.0; ///< 0..1
    double startSeconds = 0.0;   ///< window start, >= 0
    double noteAttack = 0.005;   ///< note envelope, seconds
    double noteDecay = 0.05;
    double noteSustain = 1.0; ///< level 0..1
    double noteRelease = 0.1;
    bool mellotron = true;
    double noteStartPercent = 0.0; ///< 0..100
    int tapeStopMode = 0;          ///< 1, 2 or 3; anything else 0
};

} // namespace vesk
