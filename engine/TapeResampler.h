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
                          double* outRight) noexcept;

    /// Empties the history and zeroes the phase.
    void reset() noexcept;

private:
    // A ring of the last four inputs; `newest` indexes the latest one.
    double historyLeft[4] = {};
    double historyRight[4] = {};
    std::uint32_t newest = 0;
    std::uint32_t historyCount = 0;
    double phase = 0.0;
};

} // namespace vesk
