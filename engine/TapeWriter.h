// TapeWriter: the record head. It follows the active play head 8 frames
// behind, resamples the input to the tape speed (with an anti-alias low-pass
// above unity speed) and mixes it into the buffer with the recorder's keep and
// write gains.
#pragma once

#include "AntiAliasFilter.h"
#include "TapeResampler.h"

#include <cstdint>

namespace vesk
{

/// All methods run on the audio thread and never allocate.
class TapeWriter final
{
public:
    /// How far the record head trails the play head, in frames: far enough
    /// that the Catmull-Rom read (one frame ahead) never sees a fresh write.
    static constexpr double headDistance = 8.0;
    /// The writer re-synchronises when it drifts further than this from its
    /// target (frames, measured the short way round the window).
    static constexpr double resyncDistance = 2.0;
    /// A frame writes at most this many tape frames.
    static constexpr std::uint32_t maxWritesPerFrame = TapeResampler::maxOutputs;

    void initialize(double sampleRate, std::uint32_t capacity, std::uint32_t windowStart,
                    std::uint32_t windowEnd) noexcept;

    /// Updates the writer's window copy (clamped to the capacity, at least
    /// one frame long).
    void setWindow(std::uint32_t start, std::uint32_t end) noexcept;

    /// Forgets the write position; the next frame takes the head's.
    void unsync() noexcept { synced = false; }

    /// Records one input pair: filter and resample it for the speed |rate|,
    /// follow the head (its position before this frame), and write the
    /// samples as buffer = keep x buffer + write x sample (keep and write
    /// clamped to 0..1). The written indices are listed until the next call.
    void writeFrame(double inLeft, double inRight, double headPositionBefore, double rate,
                    double keep, double write, double* bufferLeft, double* bufferRight) noexcept
    {
        // Recording at rate 1 on track, most frames of a take: the same
        // result as the full path (the filter is fed but not used, the
        // resampler passes the input through, no re-synchronisation).
        if (rate == 1.0 && synced && direction > 0 && resampler.isInPhase() &&
            headPositionBefore - headDistance == static_cast<double>(writeIndex))
        {
            filterLeft.process(inLeft);
            filterRight.process(inRight);
            resampler.pushInPhase(inLeft, inRight);
            const std::uint32_t index = writeIndex;
            const double k = keep < 0.0 ? 0.0 : (keep > 1.0 ? 1.0 : keep);
            const double w = write < 0.0 ? 0.0 : (write > 1.0 ? 1.0 : write);
            bufferLeft[index] = k * bufferLeft[index] + w * inLeft;
            bufferRight[index] = k * bufferRight[index] + w * inRight;
            written[0] = index;
            writtenLeft[0] = inLeft;
            writtenRight[0] = inRight;
            writtenKeep = k;
            writtenWrite = w;
            writtenSize = 1;
            writeIndex = index + 1 >= windowEnd ? windowStart : index + 1;
            return;
        }
        writeFrameAnySpeed(inLeft, inRight, headPositionBefore, rate, keep, write, bufferLeft,
                           bufferRight);
    }

    /// Indices written by the last writeFrame (clearWritten empties the list).
    std::uint32_t writtenCount() const noexcept { return writtenSize; }
    const std::uint32_t* writtenIndices() const noexcept { return written; }
    /// The samples the last writeFrame mixed in at those indices, and the
    /// clamped keep and write gains it mixed them with.
    const double* writtenLeftSamples() const noexcept { return writtenLeft; }
    const double* writtenRightSamples() const noexcept { return writtenRight; }
    double lastKeep() const noexcept { return writtenKeep; }
    double lastWrite() const noexcept { return writtenWrite; }
    void clearWritten() noexcept { writtenSize = 0; }

    std::uint32_t getWritePosition() const noexcept { return writeIndex; }
    /// +1 while the writer moves up the tape, -1 while it moves down.
    int getDirection() const noexcept { return direction; }
    bool isSynced() const noexcept { return synced; }

private:
    void writeFrameAnySpeed(double inLeft, double inRight, double headPositionBefore, double rate,
                            double keep, double write, double* bufferLeft,
                            double* bufferRight) noexcept;
    double sampleRate = 48000.0;
    std::uint32_t capacity = 1;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 1;
    std::uint32_t writeIndex = 0; ///< next index to write, inside the window
    int direction = 1;
    bool synced = false;
    double cutoffHz = 0.0;
    AntiAliasFilter filterLeft;
    AntiAliasFilter filterRight;
    TapeResampler resampler;
    std::uint32_t written[maxWritesPerFrame] = {};
    double writtenLeft[maxWritesPerFrame] = {};
    double writtenRight[maxWritesPerFrame] = {};
    double writtenKeep = 1.0;
    double writtenWrite = 0.0;
    std::uint32_t writtenSize = 0;
};

} // namespace vesk
