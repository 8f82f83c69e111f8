// Recorder: the record state machine of one voice. It turns the record
// request into the per-frame multipliers for the old tape (keep) and the
// input (write), with a 10 ms ramp-in, an optional post-roll after the stop,
// and a 10 ms ramp-out, so that a recording never clicks at either end.
#pragma once

#include <cstdint>

namespace vesk
{

enum class RecorderState : std::uint8_t
{
    idle = 0,
    recording = 1,
    finishing = 2,
};

/// What one recorder step produced.
struct RecorderStep
{
    RecorderState before = RecorderState::idle;
    RecorderState after = RecorderState::idle;
    double keep = 1.0;             ///< multiplier of the old buffer content
    double write = 0.0;            ///< multiplier of the input
    bool enteredFinishing = false; ///< the stop phase began this frame
    bool stoppedByLength = false;  ///< "Once" mode reached its length this frame
    bool writingPaused = false;    ///< a take's writing finished fading out this frame
};

/// All methods run on the audio thread (or the thread applying voice
/// operations) and never allocate.
class Recorder final
{
public:
    /// The ramp length of 10 ms (at least one frame).
    static constexpr double rampSeconds = 0.01;
    static constexpr double maxPostRollSeconds = 20.0;

    /// Idle, counters at 0, ramp length for the rate.
    void initialize(double sampleRate) noexcept;

    /// One frame: start or stop as requested, then the gains for this frame
    /// from the smoothed keep and write gains (0..1) and the head rate.
    RecorderStep step(double keepGain, double writeGain, double rate) noexcept
    {
        // Steady states, most frames: idle with nothing requested, and a
        // continuous recording past its ramp-in that goes on.
        if (state == RecorderState::idle && !requested)
        {
            ++frameCounter;
            return {RecorderState::idle, RecorderState::idle, 1.0, 0.0, false, false};
        }
        if (state == RecorderState::recording && rampInDone && requested && continuous &&
            punch >= 1.0 && tapeMoving)
        {
            ++frameCounter;
            return {RecorderState::recording,
                    RecorderState::recording,
                    keepGain,
                    writeGain,
                    false,
                    false};
        }
        return stepTransition(keepGain, writeGain, rate);
    }

    /// The tape stopped (playback off) or moves again. A take that runs
    /// meanwhile stops writing without a step: its gains fade to "leave the
    /// tape as it is" (keep 1, write 0) over `fadeOutFrames` (at least 1)
    /// when the tape stops, and back over the 10 ms ramp when it moves again.
    /// While idle the change applies at once.
    void setTapeMoving(bool moving, std::uint32_t fadeOutFrames) noexcept;
    /// True while a take's writing is faded out because the tape stopped.
    bool isWritingPaused() const noexcept { return !tapeMoving && punch <= 0.0; }

    /// Sets or clears the record request; a request arriving while finishing
    /// waits until the recorder is idle.
    void setRequested(bool on) noexcept { requested = on; }
    bool isRequested() const noexcept { return requested; }

    /// Ends the ramp-in at once (the loop wrapped under the recording).
    void finishRampIn() noexcept;

    void setContinuous(bool on) noexcept { continuous = on; }
    bool isContinuous() const noexcept { return continuous; }

    /// Post-roll length in seconds, clamped to 0..20.
    void setPostRollSeconds(double seconds) noexcept;
    double getPostRollSeconds() const noexcept { return postRollSeconds; }

    /// "Once" length in frames, > 0.
    void setOnceLengthFrames(std::uint64_t frames) noexcept { onceLengthFrames = frames; }
    std::uint64_t getOnceLengthFrames() const noexcept { return onceLengthFrames; }

    RecorderState getState() const noexcept { return state; }
    bool isReverse() const noexcept { return reverse; }
    std::uint32_t getRampFrames() const noexcept { return rampFrames; }

    /// max(1, round(postRollSeconds x sampleRate)): 1 when either is 0.
    std::uint32_t postRollFrameCount() const noexcept;

private:
    RecorderStep stepTransition(double keepGain, double writeGain, double rate) noexcept;
    double rampPosition(std::uint32_t count) const noexcept;

    double sampleRate = 48000.0;
    bool continuous = true;
    bool requested = false;
    double postRollSeconds = 0.0;
    std::uint64_t onceLengthFrames = 1;
    RecorderState state = RecorderState::idle;
    std::uint64_t frameCounter = 0;
    std::uint64_t startFrame = 0;
    std::uint32_t rampFrames = 480;
    bool rampInDone = false;
    std::uint32_t rampInCount = 0;
    double startKeep = 1.0;
    double startWrite = 1.0;
    std::uint64_t stopFrame = 0;
    bool reverse = false;
    bool rampOut = false;
    std::uint32_t rampOutCount = 0;
    std::uint32_t postRollFrames = 1;
    std::uint32_t postRollCount = 0;
    double stopKeep = 1.0;
    double stopWrite = 1.0;
    // The take's writing while the tape stops and starts: 1 writes as the
    // state says, 0 leaves the tape alone; moved by punchStep per frame.
    bool tapeMoving = false;
    double punch = 0.0;
    double punchStep = 1.0;
};

} // namespace vesk
