// The records through which everything outside the audio callback reads and
// batch-changes a loop: voice status, play heads, window, decoded audio to
// load, loop dumps to restore, and the batch settings patch.
#pragma once

#include "EngineStatus.h"

#include <cstdint>

namespace vesk
{

/// One loop's state as the editor, grid and runtime see it.
struct VoiceStatus
{
    EngineStatus status = EngineStatus::ok;
    std::uint8_t playing = 0;
    std::uint8_t recording = 0;
    double positionSeconds = 0.0;     ///< the published play position
    double windowLengthSeconds = 0.0; ///< window end - window start
    double allocatedSeconds = 0.0;    ///< capacity / sample rate
    double phase = 0.0;               ///< position in the window, wrapped to [0, 1)
    double spanStartSeconds = 0.0;    ///< recorded region start (window start when none)
    double spanEndSeconds = 0.0;      ///< recorded region end (window end when none)
    double spanPosition = 0.0;        ///< position within the span, not wrapped
    double rateRatio = 1.0;           ///< source sample-rate ratio of the loaded audio
    double rate = 1.0;                ///< the active head's current rate
    double panCurrent = 0.0;
    double panTarget = 0.0;
    double volumeCurrentDb = 0.0;     ///< -160 when the gain is 0
    double volumeTargetDb = 0.0;
    double recordFadeSeconds = 0.0;   ///< the post-roll after a recording stops
};

/// One play head or sounding note of a loop.
struct HeadInfo
{
    std::uint8_t kind = 0;  ///< 0 active play head, 1 inactive play head, 2 note
    std::uint8_t state = 0; ///< heads: HeadState; notes: 1 attack, 2 decay/sustain, 3 release
    double positionSeconds = 0.0;
    double phase = 0.0;     ///< within the window, wrapped to [0, 1)
    double rate = 0.0;
    double gain = 0.0;      ///< heads: 1 unless stopped; notes: envelope level
    std::uint8_t note = 0;  ///< note number (0 for heads)
    bool fadingOut = false;
};

/// A loop window in seconds.
struct LoopWindowSeconds
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
};

/// Decoded audio handed to `loadAudio`.
struct AudioSource
{
    const double* left = nullptr;
    const double* right = nullptr;
    std::uint32_t frames = 0;
    double sourceSampleRate = 0.0; ///< not above 0: the engine rate
};

/// A loop's audio and positions handed to `restoreDump`.
struct LoopDump
{
    const double* left = nullptr;
    const double* right = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t loopStartFrame = 0;
    std::uint32_t loopEndFrame = 0;
    std::uint32_t recordedStartFrame = 0;
    std::uint32_t recordedEndFrame = 0;
    std::uint32_t sampleRateHz = 0;
    std::uint32_t sourceSampleRateHz = 0; ///< 0: same as sampleRateHz
    /// With `touchedKnown`, where the dump holds sound: [start, end) in the
    /// dump's positions (start == end: nowhere), the rest is silence.
    /// Without it the whole dump counts as touched.
    bool touchedKnown = false;
    std::uint32_t touchedStartFrame = 0;
    std::uint32_t touchedEndFrame = 0;
};

/// Several voice settings at once; each group applies only when present.
struct VoiceSettingsPatch
{
    double inputGainLeft = 1.0;
    bool inputGainLeftPresent = false;
    double inputGainRight = 1.0;
    bool inputGainRightPresent = false;

    double writeGain = 1.0;
    bool writeGainPresent = false;

    double keepGain = 1.0;
    bool keepGainPresent = false;

    double pan = 0.0;
    double panSlewSeconds = 0.05;
    bool panPresent = false;

    double volumeDb = 0.0;
    double volumeSlewSeconds = 0.05;
    bool volumePresent = false;

    double noteAttack = 2.0;
    double noteDecay = 0.05;
    double noteSustain = 1.0;
    double noteRelease = 2.0;
    std::uint8_t mellotron = 1; ///< 1 = Mellotron starts, anything else One-shot
    double noteStartPercent = 0.0;
    bool noteEnvelopePresent = false;

    int tapeStopMode = 0; ///< 1..3, anything else 0
    bool tapeStopModePresent = false;
};

} // namespace vesk
