// The parameter strip's numbers: the editor's range and step of every
// ParamIndex, one arrow-key step of a value (knee, semitone and quantised
// rules), the arrow keys' acceleration, the outside drag's value for a
// vertical position, and the LFO bound rules that go with a value change.
// Pure functions on plain numbers; no JUCE, no state beyond the accelerator.
#pragma once

#include "LfoSettings.h"

namespace vesk
{

/// The editor's clamp range and nominal step of one parameter.
struct ParamRange
{
    double min = 0.0;
    double max = 1.0;
    double step = 0.05;
};

/// What a step or a drag needs besides the value.
struct StepContext
{
    int lengthQuantizeMode = 0; ///< 0..6; 0 is off
    double lengthBpm = 120.0;   ///< clamped to 1..300 where used
    double allocSeconds = 60.0; ///< the selected loop's allocation (at least 0.005)
};

/// Range and step of `paramIndex` for a loop with `allocSeconds` of buffer
/// (Loop Length up to Alloc, Loop Start up to Alloc / 2). Bass Freq is a
/// MIDI note 24..60. Loop Length, Rate and the semitone-stepped parameters
/// step by their own rules; their `step` is the unit the LFO keys use
/// (1 ms, 0.01, and 1 Hz / 0.01 Hz). Unknown indices get 0..1 by 0.05.
/// Any thread; pure.
ParamRange editorRange(int paramIndex, double allocSeconds) noexcept;

/// Post LPF/HPF and the reverb's filter and modulation frequencies step by a
/// semitone per press.
bool isSemitoneStepped(int paramIndex) noexcept;

/// Every loop parameter and global value except Tape Stop, Bass Freq, DAW
/// Sync, MIDI CH, Note Mode, Record Mode, Preset, Length Mode, Record Chain
/// and Global LFO.
bool canCarryLfo(int paramIndex) noexcept;

/// One step of `s` units (the accelerated step, sign = direction) from
/// `current`, for every parameter but Preset (which the preset store steps).
/// Bass Freq is in MIDI notes; Length Mode is 0..6. Any thread; pure.
double stepValue(int paramIndex, double current, double s, const StepContext& context) noexcept;

/// The outside drag's value for the vertical position `v` (0 top .. 1
/// bottom, clamped). Not for Preset. Any thread; pure.
double outsideDragValue(int paramIndex, double v, const StepContext& context) noexcept;

/// The loop field's volume mapping: v = 0 is +12 dB, 0.5 is 0 dB, 1 is
/// -160 dB (silence). Any thread; pure.
double volumeForPosition(double v) noexcept;

/// Snaps a dragged rate to 1, 0.5, 0.25, -0.25, -0.5 or -1: exact within
/// 0.025, pulled towards it within 0.18; clamped to [-4, 4]. Any thread.
double snapDraggedRate(double rate) noexcept;

/// A value change on a parameter whose LFO is initialised but not enabled
/// widens the LFO's bounds to take the new value in (clamped to the range,
/// swapped when reversed). Enabled or never-initialised slots are left as
/// they are. Any thread; pure.
void widenLfoBounds(LfoSettings& slot, double value, const ParamRange& range) noexcept;

/// Period step of an enabled LFO (Up/Down): period + 0.1 s per unit, clamped
/// to 0.1..120 s, with the phase shifted so the wave does not jump at
/// `nowSeconds`. Any thread; pure.
void stepLfoPeriod(LfoSettings& slot, double s, double nowSeconds) noexcept;

/// Bound step of an enabled LFO ("Q"/"A" lower, "W"/"S" upper): the bound
/// moves by step x s within the range, pushing the other bound along when
/// they would cross; then the phase is re-fitted so the wave passes through
/// `current` now. Any thread; pure.
void stepLfoBound(LfoSettings& slot, bool upper, double s, const ParamRange& range, double current,
                  double nowSeconds) noexcept;

/// The arrow keys' acceleration: repeats in the same direction less than
/// 160 ms apart count up, and a step is d x clamp(1 + 0.25 x count, 1, 8).
class StepAccelerator final
{
public:
    static constexpr double repeatWindowMs = 160.0;

    /// Returns the accelerated step for a press of `direction` (+1 / -1) at
    /// `nowMs`. Message thread (any single thread).
    double next(int direction, double nowMs) noexcept;
    int repeatCount() const noexcept { return count; }

private:
    int lastDirection = 0;
    double lastMs = -1.0e12;
    int count = 0;
};

} // namespace vesk
