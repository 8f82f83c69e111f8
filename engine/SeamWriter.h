// SeamWriter: what makes a loop's seam inaudible. When a recording stops it
// fills the 7 frames between the record head and the play head and then keeps
// recording straight on past the window edge (the post-roll), and while a
// recording runs over the seam it gives the loop's first frames' mirror past
// its end the same update (the pre-roll). A head fading out after a wrap reads exactly that
// continuation.
#pragma once

#include <cstdint>

namespace vesk
{

/// All methods run on the audio thread and never allocate.
class SeamWriter final
{
public:
    /// Positions between the record head and the play head (8 frames apart).
    static constexpr std::uint32_t maxPending = 8;
    /// The record head trails the play head by this many frames.
    static constexpr std::int64_t headDistance = 8;

    /// Inactive, nothing pending, no pre-roll, no remembered write.
    void clear() noexcept;

    /// Starts the stop phase: the seam position is the remembered last write
    /// + 8 (- 8 reversed) or else the head position before this frame - 1
    /// (+ 1 reversed), wrapped into [windowStart, windowEnd); the 7 positions
    /// before it (after it reversed) become pending. Clears everything else.
    void begin(double headPositionBefore, bool reverse, std::uint32_t windowStart,
               std::uint32_t windowEnd, std::uint32_t capacity,
               std::uint32_t preRollFrames) noexcept;

    /// Restarts the linear writer at the head position - 1 (+ 1 reversed),
    /// wrapped into the new window, with nothing pending (window moved while
    /// the recording finishes).
    void restart(double headPosition, bool reverse, std::uint32_t windowStart,
                 std::uint32_t windowEnd, std::uint32_t capacity) noexcept;

    /// Takes the next pending position; false when none is left.
    bool takePending(std::uint32_t& index) noexcept;
    bool hasPending() const noexcept { return pendingCount > 0; }

    /// Takes the linear writer's position and moves it on (down reversed,
    /// stopping at 0; up otherwise, stopping at the capacity). False when the
    /// writer is inactive or has run off the buffer.
    bool takeLinear(std::uint32_t& index) noexcept;

    /// Remembers the record head's last written index.
    void rememberWritten(std::uint32_t index) noexcept;

    /// Turns on the pre-roll mirror after the first wrap of a recording.
    void enablePreRoll(bool reverse, std::uint32_t frames) noexcept;

    /// Gives the mirror of the loop's first d frames (its last d frames
    /// reversed), one window length on, the same update the listed indices
    /// just had: mirror = keep x mirror + write x sample. d = min(window
    /// length, pre-roll frames), limited by the room beyond the window. The
    /// mirror keeps its own older layers (a post-roll written there earlier),
    /// so overdubbing never splices the loop start's layers into them. Calls
    /// `widen(index)` for every mirrored index. No-op unless the pre-roll is
    /// enabled.
    template <typename Widen>
    void mirrorPreRoll(const std::uint32_t* indices, const double* samplesLeft,
                       const double* samplesRight, std::uint32_t count, double keep, double write,
                       std::uint32_t windowStart, std::uint32_t windowEnd, std::uint32_t capacity,
                       double* left, double* right, Widen&& widen) const noexcept
    {
        if (!preRollEnabled || windowEnd <= windowStart)
            return;
        const std::uint32_t length = windowEnd - windowStart;
        std::uint32_t d = length < preRollFrames ? length : preRollFrames;
        const auto update = [&](std::uint32_t mirror, std::uint32_t i)
        {
            left[mirror] = keep * left[mirror] + write * samplesLeft[i];
            right[mirror] = keep * right[mirror] + write * samplesRight[i];
            widen(mirror);
        };
        if (!preRollReverse)
        {
            const std::uint32_t room = capacity - windowEnd;
            d = d < room ? d : room;
            for (std::uint32_t i = 0; i < count; ++i)
            {
                const std::uint32_t j = indices[i];
                if (j < windowStart || j >= windowStart + d || j + length >= capacity)
                    continue;
                update(j + length, i);
            }
        }
        else
        {
            d = d < windowStart ? d : windowStart;
            for (std::uint32_t i = 0; i < count; ++i)
            {
                const std::uint32_t j = indices[i];
                if (j + d < windowEnd || j >= windowEnd)
                    continue;
                update(j - length, i);
            }
        }
    }

    bool isActive() const noexcept { return active; }
    bool isReverse() const noexcept { return reverse; }
    bool isAtBoundary() const noexcept { return atBoundary; }
    std::uint32_t getPosition() const noexcept { return position; }
    bool isPreRollEnabled() const noexcept { return preRollEnabled; }

    /// Frames counted while finishing at the window boundary.
    std::uint32_t countBoundaryFrame() noexcept { return ++boundaryCount; }

private:
    bool active = false;
    bool reverse = false;
    bool exhausted = false;
    std::uint32_t capacityFrames = 0;
    std::uint32_t position = 0;
    std::uint32_t pending[maxPending] = {};
    std::uint32_t pendingRead = 0;
    std::uint32_t pendingCount = 0;
    bool atBoundary = false;
    std::uint32_t boundaryCount = 0;
    bool preRollEnabled = false;
    std::uint32_t preRollFrames = 0;
    bool preRollReverse = false;
    bool lastWrittenValid = false;
    std::uint32_t lastWritten = 0;
};

} // namespace vesk
