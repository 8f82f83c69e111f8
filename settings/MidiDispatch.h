// Which loops a MIDI note reaches, by each loop's channel mode.
#pragma once

#include <cstdint>

namespace vesk
{

/// Mode 1 accepts every channel; mode m in 2..17 accepts channel m - 1;
/// mode 0 and below accept none; modes above 17 count as 17. Channels are
/// 1..16. Any thread; pure.
constexpr bool midiChannelModeAccepts(std::int32_t mode, int channel) noexcept
{
    if (channel < 1 || channel > 16 || mode <= 0)
        return false;
    if (mode == 1)
        return true;
    const std::int32_t m = mode > 17 ? 17 : mode;
    return channel == m - 1;
}

} // namespace vesk
