// The key names of every settings field in every format: state chunk JSON
// (camelCase), presets (snake_case), session archives, host parameter IDs and
// runtime properties. Later code reads these tables instead of repeating
// strings. A nullptr means the format does not carry the field.
#pragma once

#include <array>
#include <string_view>

namespace vesk
{

enum class LoopField
{
    pan,
    volumeDb,
    inputWriteGain,
    bufferKeepGain,
    loopStartSeconds,
    loopLengthSeconds,
    playbackRate,
    fadeTimeSeconds,
    sendBus1,
    tapeBias,
    tapePregain,
    tapeBassFrequency,
    tapeBassBoost,
    tapeBassQ,
    tapeStopMode,
    postLowpassFrequencyHz,
    postLowpassQ,
    postHighpassFrequencyHz,
    postHighpassQ,
    noteAttackSeconds,
    noteDecaySeconds,
    noteSustainLevel,
    noteReleaseSeconds,
    noteStartPercent,
    midiChannelMode,
    noteMode,
    recordMode,
    dawSyncEnabled,
    loopInputPercentByLoopNumber,
    lfos,
};
inline constexpr int loopFieldCount = 30;

struct LoopFieldKeys
{
    LoopField field;
    const char* state;      ///< state chunk JSON
    const char* preset;     ///< presets.json
    const char* archive;    ///< session archive loop JSON
    const char* hostParam;  ///< host parameter ID (input slots: see hostInputSlotParamId)
    const char* runtime;    ///< live-coding loop property
};

/// One row per LoopField, in LoopField order.
extern const std::array<LoopFieldKeys, loopFieldCount> loopFieldKeys;

enum class GlobalField
{
    inputDb,
    dryDb,
    wetDb,
    lengthQuantizeMode,
    lengthQuantizeBpm,
    reverbPredelayMs,
    reverbInputAmountPercent,
    reverbInputLowpassHz,
    reverbInputHighpassHz,
    reverbDampingHz,
    reverbModFrequencyHz,
    reverbModDepthMs,
    recordChainEnabled,
    recordThresholdDb,
    lfos,
};
inline constexpr int globalFieldCount = 15;

struct GlobalFieldKeys
{
    GlobalField field;
    const char* state;   ///< inside "global" of the state chunk
    const char* preset;  ///< inside "global" of presets.json
    const char* archive; ///< session_global.json
    const char* runtime; ///< live-coding engine property
};

/// One row per GlobalField, in GlobalField order.
extern const std::array<GlobalFieldKeys, globalFieldCount> globalFieldKeys;

/// The row of a field. Any thread; never allocates.
const LoopFieldKeys& keysOf(LoopField field) noexcept;
const GlobalFieldKeys& keysOf(GlobalField field) noexcept;

/// Loop properties stored next to the settings (not settings themselves).
namespace LoopPropertyKeys
{
inline constexpr const char* loopNumber = "loopNumber";               ///< state chunk, archive
inline constexpr const char* allocationSeconds = "allocation_seconds"; ///< presets
inline constexpr const char* isPlaying = "isPlaying";                 ///< archive
inline constexpr const char* isRecording = "isRecording";             ///< archive
inline constexpr const char* quantizeLoopLength = "quantizeLoopLength"; ///< archive global, true when mode != 0
} // namespace LoopPropertyKeys

/// Keys of one stored LFO slot.
namespace LfoKeys
{
inline constexpr const char* enabled = "enabled";
inline constexpr const char* initialized = "initialized";
inline constexpr const char* min = "min";
inline constexpr const char* max = "max";
inline constexpr const char* period = "period";
inline constexpr const char* phase = "phase";
} // namespace LfoKeys

/// Host parameter ID of input slot s (0..14): "loop_input_slot_1".."loop_input_slot_15".
/// Any thread; never allocates.
std::string_view hostInputSlotParamId(int slot) noexcept;

/// Suffix of the runtime's smoothing-time companions ("pan_slew", "db_slew", ...).
inline constexpr const char* runtimeSlewSuffix = "_slew";

} // namespace vesk
