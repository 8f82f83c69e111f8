// HeldNoteReads: the note voices' hottest loop. A held note between two
// window edges reads the stereo loop buffer with the 4-point Catmull-Rom
// kernel at p, p + s, p + 2s, ... (a running sum, as the note's own position
// advances) and adds level x each read into the block's output. The SSE2
// form works on two frames at once (x86-64's baseline vector unit); every
// read, the running sum and every addition are the same operations in the
// same order as the one-frame-at-a-time form, so both give identical samples
// and the same final position.
#pragma once

#include <cstdint>

namespace vesk
{

/// One Catmull-Rom read of both channels.
struct StereoRead
{
    double left;
    double right;
};

/// Catmull-Rom read of both channels at q, for 1 <= q and floor(q) + 2 <
/// capacity, where the four taps lie inside the buffer: the kernel's four
/// basis weights are computed once and applied to both channels (the same
/// cubic as readCatmullRom up to rounding). Any thread; pure.
[[gnu::always_inline]] inline StereoRead readStereoInside(const double* left, const double* right,
                                                          double q) noexcept
{
    // Truncation is floor here (q >= 1), and cheaper than std::floor without
    // SSE4.1.
    const auto n = static_cast<std::int64_t>(q);
    const double t = q - static_cast<double>(n);
    const double tt = t * t;
    const double ttt = tt * t;
    const double w0 = -0.5 * ttt + tt - 0.5 * t;
    const double w1 = 1.5 * ttt - 2.5 * tt + 1.0;
    const double w2 = -1.5 * ttt + 2.0 * tt + 0.5 * t;
    const double w3 = 0.5 * ttt - 0.5 * tt;
    const double* l = left + (n - 1);
    const double* r = right + (n - 1);
    return {w0 * l[0] + w1 * l[1] + w2 * l[2] + w3 * l[3],
            w0 * r[0] + w1 * r[1] + w2 * r[2] + w3 * r[3]};
}

/// The run a held note plays: buffer, start position, step and level.
/// Every read's four taps lie inside the buffer: for each position q of the
/// run, q >= 1 and floor(q) + 2 < capacity.
struct HeldNoteRun
{
    const double* left = nullptr;  ///< loop buffer, `capacity` frames
    const double* right = nullptr; ///< loop buffer, `capacity` frames
    std::uint32_t capacity = 0;
    double position = 0.0; ///< buffer frames, of the first output frame
    double speed = 0.0;    ///< frames per output frame, either sign
    double level = 0.0;    ///< envelope level applied to every read
};

/// Adds run.level x read(position_k) to outLeft[k] / outRight[k] for
/// k < frames, position_0 = run.position, position_k+1 = position_k +
/// run.speed. Returns position_frames (where the note is after the run).
/// Two frames per step with SSE2 where the target has it, else addHeldNoteReadsOneByOne.
/// Audio thread; never allocates, locks or fails.
double addHeldNoteReads(const HeldNoteRun& run, double* outLeft, double* outRight,
                        std::uint32_t frames) noexcept;

/// The same, one frame at a time: the reference form (and the form on targets
/// without SSE2). Audio thread; never allocates, locks or fails.
double addHeldNoteReadsOneByOne(const HeldNoteRun& run, double* outLeft, double* outRight,
                                std::uint32_t frames) noexcept;

} // namespace vesk
