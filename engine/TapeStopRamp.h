// TapeStopRamp: a voice's tape-stop speed factor. When playback stops (or
// starts) in the matching mode, the factor glides exponentially (in pitch)
// with a smoothstep shape between 1 and 1/128 over the voice's fade time, like
// a tape machine spinning down (or up).
//
// How the voice uses it:
//   - `setMode` implements the engine operation `setTapeStopMode` (also the
//     `tapeStopMode` of `createLoop` and `applyVoiceSettings`);
//   - `playbackChanged(on)` is called by `setPlaybackEnabled` when the
//     playback flag actually changed (not when it was set to its old value);
//   - `next(fadeSeconds, sampleRate)` is called once per frame, where the
//     voice works out the frame's effective rate, before the heads and the
//     recorder use it: effective rate = clamp(rateSmoother.next() x factor,
//     -4, 4). Pass the voice's current head fade time (0..10 s) and its
//     sample rate;
//   - `isSteady()` before a block tells whether the factor stays put for the
//     whole block (then the note voices may run per block);
//   - `reset()` at voice initialisation.
// Control calls may come from any thread: they only post a request that the
// audio thread picks up on its next frame, so nothing races with `next`.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk
{

/// The four tape-stop modes; any other value counts as None.
enum class TapeStopMode : std::uint8_t
{
    None = 0,      ///< "None"
    Start = 1,     ///< "Start": spin up when playback starts
    Stop = 2,      ///< "Stop": spin down when playback stops
    StartStop = 3, ///< "Start+Stop"
};

class TapeStopRamp final
{
public:
    /// Lowest speed: seven octaves below normal, where the tape is heard as stopped.
    static constexpr double minSpeedFactor = 1.0 / 128.0;
    static constexpr double maxSpeedFactor = 1.0;
    /// Two factors closer than this count as equal: no ramp is started.
    static constexpr double sameFactorTolerance = 1e-12;
    /// Summing the per-frame increment accumulates rounding; progress this
    /// close to 1 counts as arrived, so the ramp ends on the frame the fade
    /// time says (1e-9 of a ramp is far below one frame for any fade up to 10 s
    /// at any practical rate).
    static constexpr double progressArrivalTolerance = 1e-9;

    TapeStopRamp() noexcept = default;
    /// Copies the mode and the ramp. Only while neither object is in use on
    /// another thread (voice construction and replacement).
    TapeStopRamp(const TapeStopRamp& other) noexcept;
    TapeStopRamp& operator=(const TapeStopRamp& other) noexcept;

    /// Engine operation `setTapeStopMode`: 0..3, any other value stores 0.
    /// Mode 0 also returns the factor to 1 and ends a running ramp, on the next
    /// frame. Any thread; lock-free, never allocates, never fails.
    void setMode(int mode) noexcept;

    /// The stored mode (0..3). Any thread; lock-free.
    TapeStopMode getMode() const noexcept;

    /// Tells the ramp that the playback flag changed to `playing`. On the next
    /// frame: a stop in mode 2 or 3 glides from the current factor to 1/128; a
    /// start in mode 1 or 3 glides from 1/128 to 1; a start in mode 0 or 2
    /// puts the factor back to 1 at once (a loop stopped with a spin-down
    /// resumes at normal speed). When several changes arrive between two frames
    /// only the last counts. Any thread; lock-free, never allocates.
    void playbackChanged(bool playing) noexcept;

    /// Advances one frame and returns the speed factor for this frame
    /// (1/128..1). `fadeSeconds` (voice fade time, s) and `sampleRate` (Hz)
    /// set the length of a ramp that starts on this frame; a zero fade time or
    /// a non-positive rate makes a change immediate. Audio thread only; never
    /// allocates, locks or fails.
    double next(double fadeSeconds, double sampleRate) noexcept;

    /// The factor of the last frame (1 before any frame). Audio thread.
    double getSpeedFactor() const noexcept { return speedFactor; }

    /// True while a glide is in progress. Audio thread.
    bool isRamping() const noexcept { return rampActive; }

    /// True when the factor cannot change on the coming frames: no glide in
    /// progress and no request waiting. A request may still arrive from another
    /// thread during the block; it then counts from the next block for a
    /// caller that relied on this. Audio thread; lock-free.
    bool isSteady() const noexcept
    {
        return !rampActive && requests.load(std::memory_order_relaxed) == 0;
    }

    /// Voice initialisation: factor 1, no ramp, pending requests dropped; the
    /// mode is kept. Only while the audio thread is not running this voice.
    void reset() noexcept;

private:
    static constexpr std::uint32_t resetRequest = 1u;
    static constexpr std::uint32_t startRequest = 2u;
    static constexpr std::uint32_t stopRequest = 4u;

    void applyRequests(std::uint32_t requests, double fadeSeconds, double sampleRate) noexcept;
    void startRamp(double from, double to, double fadeSeconds, double sampleRate) noexcept;

    std::atomic<std::uint8_t> mode{0};
    std::atomic<std::uint32_t> requests{0};

    // Audio-thread state.
    double speedFactor = 1.0;
    bool rampActive = false;
    double rampProgress = 0.0;
    double rampIncrement = 0.0;
    double rampLogStart = 0.0;
    double rampLogDelta = 0.0;
    double rampTarget = 1.0;
};

} // namespace vesk
