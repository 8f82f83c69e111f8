/*
 * Drives one voice's record take frame by frame. The inline fast paths in step cover idle and
 * steady recording, and stepTransition covers the rest: starting, stopping by request or by the
 * "Once" length, the sin/cos ramp-in, the post-roll and the ramp-out back to idle. A second
 * sin/cos fade, driven by punch and set up by setTapeMoving, is laid over those gains while the
 * tape stops or starts under a take. Every step advances frameCounter, which the "Once" length is
 * measured against.
 */
#include "Recorder.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

void Recorder::initialize(double rate) noexcept
{
    *this = Recorder{};
    // The assignment above has already reset every field to its default, request and tape state
    // included; only the rate and the ramp length depend on the argument.
    sampleRate = rate;
    // At 48000 Hz the 10 ms ramp is 480 frames, and at 44100 Hz it is 441 frames; very low rates
    // are held to 1 frame.
    rampFrames = static_cast<std::uint32_t>(std::max(1ll, std::llround(rampSeconds * rate)));
}

void Recorder::setPostRollSeconds(double seconds) noexcept
{
    postRollSeconds = clampDouble(seconds, 0.0, maxPostRollSeconds);
}

std::uint32_t Recorder::postRollFrameCount() const noexcept
{
    // At 48000 Hz, 0.5 s gives 24000 frames; a post-roll of 0 still takes one frame before the
    // ramp-out.
    return static_cast<std::uint32_t>(std::max(1ll, std::llround(postRollSeconds * sampleRate)));
}

void Recorder::setTapeMoving(bool moving, std::uint32_t fadeOutFrames) noexcept
{
    tapeMoving = moving;
    if (state == RecorderState::idle)
    {
        // With no take running there is nothing to fade, so punch jumps to its end value and the
        // next take starts from it.
        punch = moving ? 1.0 : 0.0;
        return;
    }
    // Moving again fades the take back in over the 10 ms ramp, and stopping fades it out over the
    // caller's length, where 0 becomes 1 frame. A length of 480 frames gives a step of 1/480 per
    // frame.
    const std::uint32_t frames = moving ? rampFrames : std::max<std::uint32_t>(1, fadeOutFrames);
    punchStep = 1.0 / static_cast<double>(frames);
}

void Recorder::finishRampIn() noexcept
{
    rampInDone = true;
    // Setting the count to rampFrames makes any later rampPosition read 1, the end of the ramp.
    rampInCount = rampFrames;
}

double Recorder::rampPosition(std::uint32_t count) const noexcept
{
    // With 480 ramp frames, count 0 gives 0 and count 479 or more gives 1; a one-frame ramp ends
    // at once.
    if (rampFrames < 2)
        return 1.0;
    const double x =
        static_cast<double>(std::min(count, rampFrames - 1)) / static_cast<double>(rampFrames - 1);
    return clampDouble(x, 0.0, 1.0);
}

RecorderStep Recorder::stepTransition(double keepGain, double writeGain, double rate) noexcept
{
    RecorderStep result;
    result.before = state;

    // The gains at the start are kept, so the ramp-in lands on them even if the live gains change
    // during the ramp.
    if (state == RecorderState::idle && requested)
    {
        startFrame = frameCounter;
        startKeep = keepGain;
        startWrite = writeGain;
        state = RecorderState::recording;
        rampInDone = false;
        rampInCount = 0;
    }

    if (state == RecorderState::recording)
    {
        // Only "Once" mode stops on length: a take started at frame 1000 with a length of 48000
        // stops at frame 49000.
        const bool lengthReached = !continuous && frameCounter - startFrame >= onceLengthFrames;
        if (!requested || lengthReached)
        {
            // A stop caused by clearing the request does not count as stopped by length, even if
            // the length was reached in the same frame.
            result.stoppedByLength = requested && lengthReached;
            requested = false;
            stopFrame = frameCounter;
            state = RecorderState::finishing;
            rampOut = false;
            postRollCount = 0;
            reverse = rate < 0.0;
            postRollFrames = postRollFrameCount();
            stopKeep = keepGain;
            stopWrite = writeGain;
            result.enteredFinishing = true;
        }
    }

    const double halfPi = 0.5 * enginePi;
    switch (state)
    {
    case RecorderState::idle:
        result.keep = 1.0;
        result.write = 0.0;
        break;
    case RecorderState::recording:
        if (!rampInDone)
        {
            // x runs from 0 to π/2, so keep moves from 1 to startKeep and write from 0 to
            // startWrite; halfway, keep is about 0.707 + 0.707 × startKeep.
            const double x = rampPosition(rampInCount) * halfPi;
            result.keep = std::cos(x) + std::sin(x) * startKeep;
            result.write = std::sin(x) * startWrite;
        }
        else
        {
            result.keep = keepGain;
            result.write = writeGain;
        }
        break;
    case RecorderState::finishing:
        if (!rampOut)
        {
            // During the post-roll the gains stay at the values held when the stop began.
            result.keep = stopKeep;
            result.write = stopWrite;
        }
        else
        {
            const double x = rampPosition(rampOutCount) * halfPi;
            // This mirrors the ramp-in: keep returns from stopKeep to 1 and write falls from
            // stopWrite to 0.
            result.keep = std::sin(x) + std::cos(x) * stopKeep;
            result.write = std::cos(x) * stopWrite;
        }
        break;
    }

    if (state != RecorderState::idle && (punch < 1.0 || !tapeMoving))
    {
        // The tape stopped or starts again under the take: the same sin/cos
        // shape as the ramp-in, from "leave the tape alone" to the gains above.
        const double x = punch * halfPi;
        result.keep = std::cos(x) + std::sin(x) * result.keep;
        result.write = std::sin(x) * result.write;
        if (tapeMoving)
        {
            punch = std::min(1.0, punch + punchStep);
        }
        else if (punch > 0.0)
        {
            punch = std::max(0.0, punch - punchStep);
            // writingPaused is true only on the frame in which punch reaches 0.
            result.writingPaused = punch <= 0.0;
        }
    }

    // The counters move after the gains are taken, so the first ramp frame uses count 0, which
    // gives keep 1 and write 0.
    if (state == RecorderState::recording && !rampInDone)
    {
        ++rampInCount;
        if (rampInCount >= rampFrames)
            rampInDone = true;
    }
    else if (state == RecorderState::finishing)
    {
        if (!rampOut)
        {
            // Finishing lasts postRollFrames plus rampFrames frames, for example 1 + 480 = 481 at
            // 48000 Hz with no post-roll.
            ++postRollCount;
            if (postRollCount >= postRollFrames)
            {
                rampOut = true;
                rampOutCount = 0;
            }
        }
        else
        {
            ++rampOutCount;
            if (rampOutCount >= rampFrames)
                state = RecorderState::idle;
        }
    }

    ++frameCounter;
    result.after = state;
    return result;
}

} // namespace vesk
