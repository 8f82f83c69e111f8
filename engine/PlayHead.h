// PlayHead: one of a voice's two read heads, with its fade state. Two heads
// take turns so that every cut and every wrap is a crossfade.
#pragma once

#include <cstdint>

namespace vesk
{

enum class HeadState : std::uint8_t
{
    stopped = 0,
    fadeIn = 1,
    playing = 2,
    fadeOut = 3,
};

/// "Stopped", "FadeIn", "Playing", "FadeOut", or "Unknown" for other values.
/// Any thread; pure.
inline const char* headStateName(HeadState state) noexcept
{
    switch (state)
    {
    case HeadState::stopped:
        return "Stopped";
    case HeadState::fadeIn:
        return "FadeIn";
    case HeadState::playing:
        return "Playing";
    case HeadState::fadeOut:
        return "FadeOut";
    }
    return "Unknown";
}

struct PlayHead
{
    HeadState state = HeadState::stopped;
    double position = 0.0; ///< buffer frames, fractional
    double rate = 1.0;     ///< frames per output frame, -4..4
    double fadeGain = 0.0; ///< 0..1, shaped by headFadeShape when read
    double fadeStep = 0.0; ///< fade gain change per frame
};

} // namespace vesk
