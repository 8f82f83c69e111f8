// LoopSettings: every adjustable property of one loop, copied by value between
// the editor, host parameters, files, grid, LFOs and the live-coding runtime.
#pragma once

#include "LfoSettings.h"

#include <array>
#include <cstdint>

namespace vesk
{

/// Loop numbers run 1..16; one input-percentage slot per possible loop number.
inline constexpr int maxLoopCount = 16;
/// ParamIndex 0..42 are per-loop parameters, each with an LFO slot.
inline constexpr int loopParamCount = 43;

/// MIDI note 36 (C2), the bass boost's default centre.
inline constexpr double defaultTapeBassFrequencyHz = 65.40639132514966;
/// 1/sqrt(2): a Butterworth response.
inline constexpr double butterworthQ = 0.7071067811865476;

struct LoopSettings
{
    double pan = 0.0;                 ///< -1 left .. +1 right
    double volumeDb = 0.0;            ///< dB, -160..12; <= -159.999999999 is silence
    double inputWriteGain = 1.0;      ///< "Record New", linear 0..1
    double bufferKeepGain = 1.0;      ///< "Record Keep", linear 0..1
    double loopStartSeconds = 0.0;    ///< window start in the loop's buffer, s
    double loopLengthSeconds = 60.0;  ///< window length, s (0.005..60)
    double playbackRate = 1.0;        ///< speed ratio, -4..4
    double fadeTimeSeconds = 0.1;     ///< play-head fade time, s (0..10)
    double sendBus1 = 0.0;            ///< reverb send 0..1
    double tapeBias = 0.0;            ///< -2..2
    double tapePregain = 0.0;         ///< drive 0..16; the engine gets pregain + 1
    double tapeBassFrequency = defaultTapeBassFrequencyHz; ///< Hz (MIDI notes 24..60)
    double tapeBassBoost = 0.0;       ///< dB 0..24
    double tapeBassQ = butterworthQ;  ///< 0.25..4
    std::int32_t tapeStopMode = 0;    ///< TapeStopMode 0..3
    double postLowpassFrequencyHz = 18000.0;  ///< Hz 20..18000
    double postLowpassQ = butterworthQ;       ///< 0..1
    double postHighpassFrequencyHz = 10.0;    ///< Hz; 10 sits below the offered 20..18000, so inaudible
    double postHighpassQ = butterworthQ;      ///< 0..1
    double noteAttackSeconds = 2.0;   ///< s 0..20
    double noteDecaySeconds = 0.05;   ///< s 0..20
    double noteSustainLevel = 1.0;    ///< 0..1
    double noteReleaseSeconds = 2.0;  ///< s 0..20
    double noteStartPercent = 0.0;    ///< 0..100
    std::int32_t midiChannelMode = 0; ///< MidiChannelMode 0..17
    std::int32_t noteMode = 0;        ///< NoteMode 0..1
    std::int32_t recordMode = 0;      ///< RecordMode 0..1
    bool dawSyncEnabled = false;      ///< follow the host transport
    /// Element n-1: percent 0..100 of loop n's output fed into this loop. The
    /// element of the loop's own number is ignored.
    std::array<double, maxLoopCount> loopInputPercentByLoopNumber{};
    bool lengthChanged = false;       ///< ask the next apply to move the window (length)
    bool startChanged = false;        ///< ask the next apply to move the window (start)
    bool changed = false;             ///< the record was replaced: re-apply in full
    std::array<LfoSettings, loopParamCount> lfos{};

    bool operator==(const LoopSettings&) const = default;
};

/// `settings` with default LFO slots and no requests: the scalar fields as a
/// fresh record (what an applied record or a copy of a loop starts from).
inline LoopSettings withoutLfos(LoopSettings settings)
{
    settings.lfos = {};
    settings.lengthChanged = false;
    settings.startChanged = false;
    settings.changed = false;
    return settings;
}

} // namespace vesk
