/*
 * Tracks where a finishing recording still has to write. `begin` finds the seam from the
 * remembered last write, or else from the head position, and queues the positions between it and
 * the head as pending. `restart` re-aims the linear writer after a window move. `takePending` and
 * `takeLinear` then hand out one index per call. `rememberWritten` and `enablePreRoll` store state
 * that a later `begin` and `mirrorPreRoll` read.
 */
#include "SeamWriter.h"

#include "EngineMath.h"

#include <cmath>

namespace vesk
{

namespace
{
// Folds the position into the window, floors it and reduces it modulo the capacity, so the index
// is below `capacity`.
std::uint32_t wrapIndex(double position, std::uint32_t windowStart, std::uint32_t windowEnd,
                        std::uint32_t capacity) noexcept
{
    const double wrapped = wrapIntoWindow(position, windowStart, windowEnd);
    const double inBuffer = positiveModulo(std::floor(wrapped), static_cast<double>(capacity));
    return static_cast<std::uint32_t>(inBuffer);
}
} // namespace

void SeamWriter::clear() noexcept
{
    *this = SeamWriter{};
}

void SeamWriter::begin(double headPositionBefore, bool reversed, std::uint32_t windowStart,
                       std::uint32_t windowEnd, std::uint32_t capacity,
                       std::uint32_t rollFrames) noexcept
{
    // The last write is part of the state being cleared: take it first.
    const bool hadWrite = lastWrittenValid;
    const std::uint32_t lastWrite = lastWritten;
    // `clear` also turns the pre-roll off, so after `begin` the mirror stays off until
    // `enablePreRoll` is called again, even though frames and direction are stored below.
    clear();
    active = true;
    reverse = reversed;
    capacityFrames = capacity;
    preRollReverse = reversed;
    preRollFrames = rollFrames;

    const double direction = reversed ? -1.0 : 1.0;
    // Forward example: with a remembered write at 100 the seam is 108; with none and the head at
    // 50.5 it is 49.5, which wrapIndex floors to 49.
    const double seam = hadWrite ? static_cast<double>(lastWrite) + direction * headDistance
                                 : headPositionBefore - direction;
    position = wrapIndex(seam, windowStart, windowEnd, capacity);

    // Offsets 7 down to 1 queue the seam's seven neighbours nearest-last, e.g. seam 108 forward
    // gives 101..107. Candidates outside the buffer are skipped, so fewer than seven may be
    // queued, never more than maxPending.
    for (std::int64_t offset = headDistance - 1; offset >= 1; --offset)
    {
        const double candidate = static_cast<double>(position) - direction * offset;
        const double wrapped = std::floor(wrapIntoWindow(candidate, windowStart, windowEnd));
        if (wrapped >= 0.0 && wrapped < capacity)
            pending[pendingCount++] = static_cast<std::uint32_t>(wrapped);
    }
    atBoundary = reversed ? position == windowStart : position + 1 == windowEnd;
}

// Unlike `begin`, this keeps the remembered write, the pre-roll settings and the boundary count.
void SeamWriter::restart(double headPosition, bool reversed, std::uint32_t windowStart,
                         std::uint32_t windowEnd, std::uint32_t capacity) noexcept
{
    active = true;
    reverse = reversed;
    capacityFrames = capacity;
    exhausted = false;
    pendingRead = 0;
    pendingCount = 0;
    position = wrapIndex(headPosition + (reversed ? 1.0 : -1.0), windowStart, windowEnd, capacity);
}

bool SeamWriter::takePending(std::uint32_t& index) noexcept
{
    if (pendingRead >= pendingCount)
    {
        // Resetting both counters makes `hasPending` false and lets a later `begin` refill from
        // index 0.
        pendingRead = pendingCount = 0;
        return false;
    }
    index = pending[pendingRead++];
    if (pendingRead >= pendingCount)
        pendingRead = pendingCount = 0;
    return true;
}

bool SeamWriter::takeLinear(std::uint32_t& index) noexcept
{
    // The `position >= capacityFrames` test ends a forward run; a reversed run ends through
    // `exhausted`, because the unsigned position cannot step below 0.
    if (!active || exhausted || position >= capacityFrames)
        return false;
    index = position;
    if (reverse)
    {
        if (position == 0)
            exhausted = true; // the write at 0 is the last one
        else
            --position;
    }
    else
    {
        ++position;
    }
    return true;
}

void SeamWriter::rememberWritten(std::uint32_t index) noexcept
{
    lastWrittenValid = true;
    lastWritten = index;
}

void SeamWriter::enablePreRoll(bool reversed, std::uint32_t frames) noexcept
{
    preRollEnabled = true;
    preRollReverse = reversed;
    preRollFrames = frames;
}

} // namespace vesk
