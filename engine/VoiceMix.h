// VoiceMix: the last stage of every loop voice: smoothed volume and constant-power pan.
// SendRamp: one voice's send level into the shared reverb bus, with its ramp (the bus owns
// one per voice slot, see ReverbBus.h).
//
// How the engine uses VoiceMix (one per Voice):
//   - `prepare(sampleRate)` when the voice is initialised (message thread, audio suspended);
//   - at the start of every block the voice runs: `beginBlock()` (audio thread), which picks up
//     the volume and pan requested since the last block;
//   - at the end of every frame of the voice, after the tape and filter chain:
//     `processFrame(left, right)`; or `processBlock` over the voice's whole output once the
//     frames are done, which is the same per-frame arithmetic;
//   - engine operation `setVolumeDb(handle, dB, slew)` = validate the handle, then
//     `setVolumeDb(dB, slew)`; `setPan(handle, pan, slew)` = `setPan(pan, slew)`;
//     `applyVoiceSettings` calls the same two for its pan and volume groups;
//   - `getVoiceStatus` reads `panCurrent`, `panTarget`, `volumeCurrentDb`, `volumeTargetDb`.
//
// The setters may run on the message thread while the audio thread processes the voice.
// They only post the request (lock-free atomics); the audio thread applies it at its next
// `beginBlock`, so smoother state is only ever touched by one thread.
#pragma once

#include "EngineStatus.h"
#include "LinearSmoother.h"

#include <atomic>
#include <cstdint>

namespace vesk
{

/// Left and right gains of the constant-power pan law for a pan in -1..1:
/// a = (pan + 1) x pi/4, left = cos a, right = sin a; exactly (1, 0) at -1, (0, 1) at +1 and
/// 0.7071067811865476 on both sides at 0.
struct PanGains
{
    double left;
    double right;
};

/// Any thread; pure. `pan` outside -1..1 counts as the nearer end.
PanGains panGains(double pan) noexcept;

class VoiceMix final
{
public:
    /// A fresh stage as `prepare(48000)` leaves it: 0 dB, centre. Never allocates.
    VoiceMix() noexcept;
    /// Copies the whole state (a voice is replaced by a fresh one with plain assignment).
    /// Only while no other thread uses either object.
    VoiceMix(const VoiceMix& other) noexcept;
    VoiceMix& operator=(const VoiceMix& other) noexcept;

    /// +12 dB, the loudest a voice may be set: 10^(12/20).
    static constexpr double maxVolumeGain = 3.9810717055349722;
    static constexpr double maxVolumeDb = 12.0;
    /// Volume and pan ramp time of a voice that never had one set (seconds).
    static constexpr double defaultSlewSeconds = 0.05;
    /// Reported dB of a silent (gain 0) voice.
    static constexpr double silentDb = -160.0;

    /// Resets to volume 0 dB (gain 1), pan 0 (centre), both ramp times
    /// `defaultSlewSeconds`, with no ramp running and no request pending.
    /// Message thread, never while the audio thread processes this voice. Never allocates.
    void prepare(double sampleRate) noexcept;

    /// Requests a volume: the ramp time becomes `slewSeconds` (negative counts as 0 = jump),
    /// then the target becomes 10^(dB/20) clamped to 0..+12 dB (-infinity = gain 0).
    /// NaN in either argument -> invalidArgument and nothing changes.
    /// Any thread; takes effect at the audio thread's next `beginBlock`. Lock-free.
    EngineStatus setVolumeDb(double dB, double slewSeconds) noexcept;

    /// Requests a pan: the ramp time becomes `slewSeconds` (negative = 0), then the target
    /// becomes clamp(pan, -1, 1). NaN -> invalidArgument and nothing changes.
    /// Any thread; takes effect at the next `beginBlock`. Lock-free.
    EngineStatus setPan(double pan, double slewSeconds) noexcept;

    /// Applies the requests posted since the last call. Audio thread, once per block before
    /// the first `processFrame`; never allocates or locks.
    void beginBlock() noexcept;

    /// Scales one frame: g = volume.next(), (l, r) = panGains(pan.next());
    /// left *= l x g, right *= r x g. Audio thread; never allocates or locks.
    void processFrame(double& left, double& right) noexcept;

    /// `processFrame` over `frames` frames in place. Audio thread.
    void processBlock(double* left, double* right, std::uint32_t frames) noexcept;

    /// Read-outs, any thread, lock-free. "Current" is the value the audio thread used
    /// last; "target" the latest request (the value it ramps or will ramp to).
    double panCurrent() const noexcept;
    double panTarget() const noexcept;
    double volumeCurrentGain() const noexcept;
    double volumeTargetGain() const noexcept;
    /// 20 log10 of the gain; `silentDb` for gain 0.
    double volumeCurrentDb() const noexcept;
    double volumeTargetDb() const noexcept;

private:
    // One posted request: value and ramp time, published by bumping `sequence`.
    struct Request
    {
        std::atomic<double> value{0.0};
        std::atomic<double> seconds{defaultSlewSeconds};
        std::atomic<std::uint64_t> sequence{0};
        std::uint64_t applied = 0; ///< audio thread only
    };

    void post(Request& request, double value, double seconds) noexcept;
    bool take(Request& request, LinearSmoother& smoother) noexcept;
    void publish() noexcept;

    double sampleRate = 48000.0;
    LinearSmoother volume;
    LinearSmoother pan;
    Request volumeRequest;
    Request panRequest;

    // Pan gains for `gainsPan`, recomputed only when the pan value moves.
    double gainsPan = 0.0;
    PanGains gains{0.7071067811865476, 0.7071067811865476};

    std::atomic<double> publishedVolume{1.0};
    std::atomic<double> publishedPan{0.0};
};

/// One voice's send level into the reverb bus: target, current, step and counter.
/// A new target ramps linearly from the current level over the bus's send ramp length (one
/// frame by default, so a new level applies from the next block).
class SendRamp final
{
public:
    SendRamp() = default;
    /// Copies the whole state. Only while no other thread uses either object.
    SendRamp(const SendRamp& other) noexcept;
    SendRamp& operator=(const SendRamp& other) noexcept;

    /// Requests a send level: clamp(level, 0, 1). NaN -> invalidArgument, nothing changes.
    /// Any thread; applied at the bus's next block preparation. Lock-free.
    EngineStatus setLevel(double level) noexcept;

    /// Requests level 0 with no ramp (used when a loop is destroyed). Any thread; lock-free.
    void clear() noexcept;

    /// The latest requested level. Any thread.
    double targetLevel() const noexcept { return requested.load(std::memory_order_relaxed); }

    /// Sets level and target to 0 at once and drops pending requests. Not concurrent with
    /// any other call (initialisation).
    void resetNow() noexcept;

    /// Applies a pending request: a new target starts a ramp of `steps` frames from the
    /// current level when steps >= 2 and the distance is above 1e-12, else the level jumps.
    /// Audio thread; never allocates.
    void beginBlock(std::uint32_t steps) noexcept;

    /// True while a ramp has frames left. Audio thread.
    bool isRamping() const noexcept { return counter < steps; }

    /// The current level. Audio thread.
    double level() const noexcept { return current; }

    /// Advances one frame and returns the level of that frame. Audio thread.
    double nextLevel() noexcept;

    /// Advances `frames` frames at once (a voice that was not mixed this block). Audio thread.
    void advance(std::uint32_t frames) noexcept;

private:
    static constexpr double epsilon = 1e-12;

    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    std::uint32_t steps = 1;
    std::uint32_t counter = 1;

    std::atomic<double> requested{0.0};
    std::atomic<bool> jumpRequested{false};
    std::atomic<std::uint64_t> sequence{0};
    std::uint64_t applied = 0;
};

} // namespace vesk
