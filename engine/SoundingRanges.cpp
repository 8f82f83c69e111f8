#include "SoundingRanges.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{

/// The largest magnitude that still converts to float zero: half the
/// smallest float subnormal (2^-149), which rounds to even, i.e. to zero.
constexpr double largestFloatZero = 0x1p-150;

#if defined(__GNUC__) || defined(__clang__)
#define VESK_NO_SANITIZE_THREAD __attribute__((no_sanitize("thread")))
#else
#define VESK_NO_SANITIZE_THREAD
#endif

/// isSilentFrame for buffers the audio thread may be writing (a save while a
/// loop records): each sample is one aligned 8-byte load, its old or its new
/// value, never a torn mix; that deliberate race stays out of
/// ThreadSanitizer's reports, as in the state chunk's sample writer.
VESK_NO_SANITIZE_THREAD
bool silentFrame(const double* left, const double* right, std::size_t i) noexcept
{
    return static_cast<float>(left[i]) == 0.0f && static_cast<float>(right[i]) == 0.0f;
}

/// Whether [begin, end) may hold a sounding frame. Eight frames at a time, so
/// the compiler can vectorise the sums; returns at the first sounding group.
VESK_NO_SANITIZE_THREAD
bool blockSounds(const double* left, const double* right, std::size_t begin,
                 std::size_t end) noexcept
{
    std::size_t i = begin;
    for (; i + 8 <= end; i += 8)
    {
        // A sum, not a maximum, so that a NaN (a float NaN, not silence)
        // carries through. Sixteen values that each round to float zero can
        // add up past the bound: such a group counts as sounding here and is
        // trimmed away frame by frame when the run closes.
        double total = 0.0;
        for (std::size_t k = 0; k < 8; ++k)
            total += std::abs(left[i + k]) + std::abs(right[i + k]);
        if (!(total <= largestFloatZero))
            return true;
    }
    for (; i < end; ++i)
        if (!silentFrame(left, right, i))
            return true;
    return false;
}

} // namespace

std::vector<FrameRange> findSoundingRanges(const double* left, const double* right,
                                           std::size_t frames, std::size_t from, std::size_t to)
{
    std::vector<FrameRange> ranges;
    to = std::min(to, frames);
    if (left == nullptr || right == nullptr || from >= to)
        return ranges;

    std::size_t runStart = to; // the first sounding block of the current run
    std::size_t runEnd = to;   // the end of the run's last sounding block
    const auto closeRun = [&]
    {
        if (runStart == to)
            return;
        // Bounded by the run: the audio thread may be writing the buffer
        // meanwhile (a save while recording), so a frame that sounded during
        // the block scan may be silent now.
        std::size_t first = runStart;
        while (first < runEnd && silentFrame(left, right, first))
            ++first;
        std::size_t last = runEnd;
        while (last > first && silentFrame(left, right, last - 1))
            --last;
        if (first < last)
            ranges.push_back(
                {static_cast<std::int64_t>(first), static_cast<std::int64_t>(last - first)});
        runStart = runEnd = to;
    };
    for (std::size_t block = from; block < to; block += silenceBlockFrames)
    {
        const std::size_t end = std::min(to, block + silenceBlockFrames);
        if (blockSounds(left, right, block, end))
        {
            if (runStart == to)
                runStart = block;
            runEnd = end;
        }
        else
        {
            closeRun();
        }
    }
    closeRun();
    return ranges;
}

} // namespace vesk
