/*
 * Each loop gets at most one open gesture, kept in `gestures`. The first update of a loop begins
 * it and saves the LFO flags; every update writes clamped values into the editor's settings copy,
 * sets the host parameters and sends the copy. `tick` and `endAll` close gestures through
 * `finish`.
 */
#include "PanVolumeDrag.h"

#include "ParamIndex.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{
constexpr double silenceDb = -160.0;
constexpr double loudestDb = 12.0;

LfoSettings& panLfo(LoopSettings& s)
{
    return s.lfos[static_cast<std::size_t>(ParamIndex::pan)];
}

LfoSettings& volumeLfo(LoopSettings& s)
{
    return s.lfos[static_cast<std::size_t>(ParamIndex::volume)];
}
} // namespace

void recentreLfo(LfoSettings& slot, double value) noexcept
{
    if (!slot.initialized)
        return;
    // Moves both bounds by the same amount, so the width stays: min -0.2 and max 0.6 (centre 0.2)
    // with value 0.5 give shift 0.3, so min 0.1 and max 0.9.
    const double shift = value - (slot.min + slot.max) * 0.5;
    slot.min += shift;
    slot.max += shift;
}

PanVolumeDrag::PanVolumeDrag(VeskProcessor& owner, SettingsOf settings, SendSettings send)
    : processor(owner), settingsOf(std::move(settings)), sendSettings(std::move(send))
{
}

PanVolumeDrag::~PanVolumeDrag()
{
    endAll();
}

void PanVolumeDrag::update(std::optional<VoiceHandle> selected, double pan, double volumeDb,
                           double nowSeconds)
{
    // NaN is checked before clamping because a NaN compares false both ways and would pass through
    // std::clamp unchanged; minus infinity simply clamps to -160.
    lastPan = std::isnan(pan) ? 0.0 : std::clamp(pan, -1.0, 1.0);
    lastVolumeDb = std::isnan(volumeDb) ? silenceDb : std::clamp(volumeDb, silenceDb, loudestDb);
    if (!selected)
        return;
    const VoiceHandle loop = *selected;
    LoopSettings& settings = settingsOf(loop);
    auto found = gestures.find(loop);
    // The flags are saved only on the loop's first update, before the lines below switch the LFOs
    // off; a later update would otherwise save false and `finish` could not give them back.
    if (found == gestures.end())
    {
        processor.beginPanVolumeGesture();
        Gesture gesture;
        gesture.panLfoWasOn = panLfo(settings).enabled;
        gesture.volumeLfoWasOn = volumeLfo(settings).enabled;
        found = gestures.emplace(loop, gesture).first;
    }
    // Each update moves the idle deadline; for example, a last update at 1.0 s means a tick at 1.2
    // s or later ends the gesture.
    found->second.lastUpdateSeconds = nowSeconds;
    settings.pan = lastPan;
    settings.volumeDb = lastVolumeDb;
    // An LFO left running would pull the loop away from the hand.
    panLfo(settings).enabled = false;
    volumeLfo(settings).enabled = false;
    recentreLfo(panLfo(settings), lastPan);
    recentreLfo(volumeLfo(settings), lastVolumeDb);
    processor.setPanVolume(static_cast<float>(lastPan), static_cast<float>(lastVolumeDb));
    sendSettings(loop);
}

void PanVolumeDrag::finish(VoiceHandle loop, const Gesture& gesture)
{
    LoopSettings& settings = settingsOf(loop);
    panLfo(settings).enabled = gesture.panLfoWasOn;
    volumeLfo(settings).enabled = gesture.volumeLfoWasOn;
    recentreLfo(panLfo(settings), settings.pan);
    recentreLfo(volumeLfo(settings), settings.volumeDb);
    sendSettings(loop);
    processor.endPanVolumeGesture();
}

void PanVolumeDrag::tick(double nowSeconds)
{
    for (auto it = gestures.begin(); it != gestures.end();)
    {
        if (nowSeconds - it->second.lastUpdateSeconds >= idleEndSeconds)
        {
            // The entry is copied out before erasing, so `finish` gets valid values and sees the
            // gesture already gone from the map.
            const auto [loop, gesture] = *it;
            it = gestures.erase(it);
            finish(loop, gesture);
        }
        else
        {
            ++it;
        }
    }
}

void PanVolumeDrag::endAll()
{
    while (!gestures.empty())
    {
        const auto [loop, gesture] = *gestures.begin();
        gestures.erase(gestures.begin());
        finish(loop, gesture);
    }
}

} // namespace vesk
