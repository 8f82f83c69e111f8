// FrameRange: a run of consecutive frames in a loop's buffer. The state chunk
// stores a loop as the ranges that hold audio (everything else restores as
// silence), so whoever saves decides which ranges those are and the codec
// checks and writes them.
#pragma once

#include <cstdint>

namespace vesk
{

/// Frames [start, start + count) of one buffer, in frames (one frame = one
/// left and one right sample). 64-bit so that checks on sums never overflow.
struct FrameRange
{
    std::int64_t start = 0;
    std::int64_t count = 0;

    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

} // namespace vesk
