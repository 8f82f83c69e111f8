#include "TapeWriter.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
// The low-pass never goes above 48 % of the rate (just under Nyquist) ...
constexpr double maxCutoffFraction = 0.48;
// ... nor below the bottom of the audible range.
constexpr double minCutoffHz = 20.0;
// Cutoff moves smaller than this are not worth a tan().
constexpr double cutoffHysteresisHz = 0.5;
constexpr double minimumSpeed = 0.000001;
} // namespace

void TapeWriter::initialize(double rate, std::uint32_t capacityFrames, std::uint32_t start,
                            std::uint32_t end) noexcept
{
    sampleRate = rate;
    capacity = std::max<std::uint32_t>(1, capacityFrames);
    setWindow(start, end);
    writeIndex = windowStart;
    direction = 1;
    synced = false;
    cutoffHz = maxCutoffFraction * sampleRate;
    filterLeft.setCutoff(cutoffHz, sampleRate);
    filterRight.setCutoff(cutoffHz, sampleRate);
    filterLeft.reset();
    filterRight.reset();
    resampler.reset();
    writtenSize = 0;
}

void TapeWriter::setWindow(std::uint32_t start, std::uint32_t end) noexcept
{
    windowStart = std::min(start, capacity - 1);
    windowEnd = std::max(std::min(end, capacity), windowStart + 1);
    // The write position moves with the window, wrapped into it like the
    // head: measured from a place outside the window, the re-sync distance
    // would be meaningless and the writer would go on outside it.
    if (writeIndex < windowStart || writeIndex >= windowEnd)
        writeIndex = static_cast<std::uint32_t>(
            wrapIntoWindow(static_cast<double>(writeIndex), windowStart, windowEnd));
}

void TapeWriter::writeFrameAnySpeed(double inLeft, double inRight, double headPositionBefore,
                                    double rate, double keep, double write, double* bufferLeft,
                                    double* bufferRight) noexcept
{
    writtenSize = 0;
    const double speed = std::abs(rate);

    // 1. Anti-alias: squeezing the input onto less tape raises its pitch on
    //    the tape's own time axis, so keep it below the tape's Nyquist.
    const double filteredLeft = filterLeft.process(inLeft);
    const double filteredRight = filterRight.process(inRight);
    double left = inLeft;
    double right = inRight;
    if (speed > 1.0)
    {
        const double wanted =
            std::min(maxCutoffFraction * sampleRate,
                     std::max(minCutoffHz, 0.5 * sampleRate / std::max(speed, minimumSpeed)));
        if (std::abs(wanted - cutoffHz) >= cutoffHysteresisHz)
        {
            cutoffHz = wanted;
            filterLeft.setCutoff(cutoffHz, sampleRate);
            filterRight.setCutoff(cutoffHz, sampleRate);
        }
        left = filteredLeft;
        right = filteredRight;
    }

    // 2. Resample to the tape speed.
    double samplesLeft[maxWritesPerFrame];
    double samplesRight[maxWritesPerFrame];
    const std::uint32_t count = resampler.process(left, right, speed, samplesLeft, samplesRight);

    // 3. Follow the head.
    const int newDirection = rate >= 0.0 ? 1 : -1;
    const double target =
        wrapIntoWindow(headPositionBefore - headDistance * newDirection, windowStart, windowEnd);
    const double length = static_cast<double>(windowEnd - windowStart);
    const double apart = std::abs(target - static_cast<double>(writeIndex));
    const double shortWay = std::min(apart, length - apart);
    if (!synced || newDirection != direction || shortWay > resyncDistance)
    {
        writeIndex = std::min(static_cast<std::uint32_t>(target), windowEnd - 1);
        synced = true;
    }
    direction = newDirection;

    // 4. Write.
    const double k = clampDouble(keep, 0.0, 1.0);
    const double w = clampDouble(write, 0.0, 1.0);
    writtenKeep = k;
    writtenWrite = w;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint32_t index = writeIndex;
        bufferLeft[index] = k * bufferLeft[index] + w * samplesLeft[i];
        bufferRight[index] = k * bufferRight[index] + w * samplesRight[i];
        writtenLeft[writtenSize] = samplesLeft[i];
        writtenRight[writtenSize] = samplesRight[i];
        written[writtenSize++] = index;
        if (direction > 0)
            writeIndex = index + 1 >= windowEnd ? windowStart : index + 1;
        else
            writeIndex = index <= windowStart ? windowEnd - 1 : index - 1;
    }
}

} // namespace vesk
