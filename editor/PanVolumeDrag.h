// The editor's side of dragging a circle: each drag of the selected loop is
// one combined Pan + Volume host-parameter gesture. While it lasts the loop's
// Pan and Volume LFOs are held off (their swing re-centred on the new values);
// a gesture with no update for 0.2 s ends at the next tick, giving the LFOs
// back and closing the host gesture.
#pragma once

#include "LoopSettings.h"
#include "VeskProcessor.h"

#include <functional>
#include <map>
#include <optional>

namespace vesk
{

class PanVolumeDrag final
{
public:
    /// The settings copy being edited for a loop (the editor's cache).
    using SettingsOf = std::function<LoopSettings&(VoiceHandle)>;
    /// Sends that copy to the processor.
    using SendSettings = std::function<void(VoiceHandle)>;

    /// A gesture without an update for this long ends at the next tick.
    static constexpr double idleEndSeconds = 0.2;

    /// Message thread. `settingsOf` and `sendSettings` must stay callable
    /// for the life of this object.
    PanVolumeDrag(VeskProcessor& processor, SettingsOf settingsOf, SendSettings sendSettings);
    /// Ends every open gesture (the window closes mid-drag).
    ~PanVolumeDrag();

    /// One drag update: pan clamped to -1..1, volume to -160..12 dB (minus
    /// infinity and NaN: -160). With `selected` the loop's gesture begins
    /// (host gesture, LFO flags saved) or continues: LFOs off and
    /// re-centred, both host parameters set, settings sent. Without a
    /// selection the values are only cached. Message thread.
    void update(std::optional<VoiceHandle> selected, double pan, double volumeDb,
                double nowSeconds);

    /// Ends every gesture idle for 0.2 s or more: LFO flags restored (bounds
    /// re-centred on the final values), settings sent, host gesture ended.
    /// Message thread (the editor's timer).
    void tick(double nowSeconds);

    /// Ends every open gesture now, as a tick long after would.
    void endAll();

    bool isGestureOpen(VoiceHandle loop) const { return gestures.count(loop) != 0; }
    /// The last values seen (also without a selection).
    double cachedPan() const noexcept { return lastPan; }
    double cachedVolumeDb() const noexcept { return lastVolumeDb; }

private:
    struct Gesture
    {
        bool panLfoWasOn = false;
        bool volumeLfoWasOn = false;
        double lastUpdateSeconds = 0.0;
    };
    void finish(VoiceHandle loop, const Gesture& gesture);

    VeskProcessor& processor;
    SettingsOf settingsOf;
    SendSettings sendSettings;
    std::map<VoiceHandle, Gesture> gestures;
    double lastPan = 0.0;
    double lastVolumeDb = 0.0;
};

/// Shifts an LFO slot's swing so its centre is `value` (width kept); an
/// uninitialised slot is left alone. Any thread; pure.
void recentreLfo(LfoSettings& slot, double value) noexcept;

} // namespace vesk
