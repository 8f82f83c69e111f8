// TapeResampler: turns one input frame into the number of tape frames the
// writer covers in that frame at tape speed s, so that audio recorded at
// speed s replays at its own pitch when played at s.
#pragma once

#include <cstdint>

namespace vesk
{

/// Stereo; left and right share the phase and therefore the output count.
/// Audio thread; never allocates.
class TapeResampler final
{
public:
    /// At tape speed 4 (the highest rate) a frame covers at most 5 tape
    /// frames; the limit leaves room.
    static constexpr std::uint32_t maxOutputs = 8;

    /// Pushes one input pair at speed s = |rate| and writes the produced
    /// samples into outLeft/outRight (maxOutputs each). Returns their count.
    std::uint32_t process(double left, double right, double speed, double* outLeft,
                          double* outRight) noexcept
    {
        newest = (newest + 1) & 3u;
        historyLeft[newest] = left;
        historyRight[newest] = right;
        if (historyCount < 4)
            ++historyCount;
        // Stalled tape, or unity speed in phase (recording at rate 1): the
        // input itself, once.
        if (speed <= stalledSpeed || (speed == 1.0 && phase == 0.0))
        {
            outLeft[0] = left;
            outRight[0] = right;
            return 1;
        }
        return resample(left, right, speed, outLeft, outRight);
    }

    /// True when unity speed writes the input itself (no fractional phase
    /// left over from another speed).
    bool isInPhase() const noexcept { return phase == 0.0; }

    /// `process` at unity speed while in phase, for a caller that writes
    /// the input itself: keeps the history up to date.
    void pushInPhase(double left, double right) noexcept
    {
        newest = (newest + 1) & 3u;
        historyLeft[newest] = left;
        historyRight[newest] = right;
        if (historyCount < 4)
            ++historyCount;
    }

    /// Empties the history and zeroes the phase.
    void reset() noexcept;

    /// Speeds at or below this write the raw sample once (the tape hardly
    /// moves).
    static constexpr double stalledSpeed = 1e-12;

private:
    std::uint32_t resample(double left, double right, double speed, double* outLeft,
                           double* outRight) noexcept;

    // A ring of the last four inputs; `newest` indexes the latest one.
    double historyLeft[4] = {};
    double historyRight[4] = {};
    std::uint32_t newest = 0;
    std::uint32_t historyCount = 0;
    double phase = 0.0;
};

} // namespace vesk
