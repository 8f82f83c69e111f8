// The header's tape transport: rewind, stop, play, fast forward and record
// for the selected loop, or for every loop when none is selected, and which
// of the five buttons is lit. Loop state comes from the engine's voice
// status; rates are stored through the loop's settings, starting and
// stopping go through the engine's transport.
#pragma once

#include "VeskProcessor.h"

#include <map>
#include <optional>
#include <vector>

namespace vesk
{

/// Which tape buttons are lit.
struct TapeLights
{
    bool rewind = false;
    bool stop = false;
    bool play = false;
    bool fastForward = false;
    bool record = false;

    bool operator==(const TapeLights&) const = default;
};

class TapeTransport final
{
public:
    /// Two presses of play closer than this are a double press.
    static constexpr double doublePressSeconds = 0.3;
    /// Each fast-forward or rewind press changes a playing loop's rate by this.
    static constexpr double rateStep = 0.1;

    explicit TapeTransport(VeskProcessor& processor);

    // Message thread for every member; each does nothing when the engine is
    // not ready and skips loops whose status reports an error.

    /// Playing forward: rate + 0.1; otherwise 1.1; clamped to [-4, 4]; plays.
    void fastForward(std::optional<VoiceHandle> selected);
    /// Playing backward: rate - 0.1; otherwise -1.0; clamped; plays.
    void rewind(std::optional<VoiceHandle> selected);
    /// Stops recording loops; on a double press (or for a stopped loop) sets
    /// rate 1 and plays. `nowSeconds` is the editor's clock.
    void play(std::optional<VoiceHandle> selected, double nowSeconds);
    /// Stops what runs; a loop already stopped is cut to its window start.
    void stop(std::optional<VoiceHandle> selected);
    /// Toggles recording of the selected loop (nothing without one).
    void record(std::optional<VoiceHandle> selected);

    TapeLights lights(std::optional<VoiceHandle> selected) const;

    /// The rate last set on `loop` from the transport buttons.
    std::optional<double> lastRateSet(VoiceHandle loop) const;

private:
    std::vector<VoiceHandle> targets(std::optional<VoiceHandle> selected) const;
    void setRateAndPlay(VoiceHandle loop, double rate);

    VeskProcessor& processor;
    double lastPlayPressSeconds = -1.0;
    std::map<VoiceHandle, double> lastRates;
};

} // namespace vesk
