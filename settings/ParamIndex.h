// ParamIndex: the number 0..58 that names every parameter the editor's strip
// can select; it also indexes the LFO slots. 0..42 are per-loop fields,
// 43..58 are global fields or editor functions.
#pragma once

#include "GlobalSettings.h"
#include "LoopSettings.h"
#include "VoiceHandle.h"

#include <optional>
#include <span>
#include <string>

namespace vesk
{

namespace ParamIndex
{
inline constexpr int pan = 0;
inline constexpr int volume = 1;
inline constexpr int recordKeep = 2;
inline constexpr int recordNew = 3;
inline constexpr int loopLength = 4;
inline constexpr int loopStart = 5;
inline constexpr int rate = 6;
inline constexpr int fadeTime = 7;
inline constexpr int reverbSend = 8;
inline constexpr int tapeStop = 9;
inline constexpr int tapeBias = 10;
inline constexpr int tapeGain = 11;
inline constexpr int bassFreq = 12;
inline constexpr int bassBoost = 13;
inline constexpr int bassQ = 14;
inline constexpr int postLpf = 15;
inline constexpr int postLpfQ = 16;
inline constexpr int postHpf = 17;
inline constexpr int postHpfQ = 18;
inline constexpr int noteAttack = 19;
inline constexpr int noteDecay = 20;
inline constexpr int noteSustain = 21;
inline constexpr int noteRelease = 22;
inline constexpr int noteStart = 23;
inline constexpr int dawSync = 24;
inline constexpr int midiChannel = 25;
inline constexpr int noteMode = 26;
inline constexpr int recordMode = 27;
inline constexpr int firstInputSlot = 28;
inline constexpr int lastInputSlot = 42;
inline constexpr int preset = 43;
inline constexpr int lengthMode = 44;
inline constexpr int recordChain = 45;
inline constexpr int recordThreshold = 46;
inline constexpr int lengthBpm = 47;
inline constexpr int input = 48;
inline constexpr int dry = 49;
inline constexpr int wet = 50;
inline constexpr int reverbPredelay = 51;
inline constexpr int reverbInput = 52;
inline constexpr int reverbInLpf = 53;
inline constexpr int reverbInHpf = 54;
inline constexpr int reverbDamping = 55;
inline constexpr int reverbModFreq = 56;
inline constexpr int reverbModDepth = 57;
inline constexpr int globalLfo = 58;
inline constexpr int count = 59;
/// Global LFO slots that are ever evaluated.
inline constexpr int firstEvaluatedGlobal = 46;
inline constexpr int lastEvaluatedGlobal = 57;
} // namespace ParamIndex

/// One entry of the processor's ordered loop list, as the slot mapping sees it.
struct LoopRef
{
    VoiceHandle voice = invalidVoiceHandle;
    int loopNumber = 0; ///< 1..16
};

/// The editor's label of a ParamIndex ("Pan", ..., "Global LFO"); input slots
/// read "Input Loop " + the addressed loop number when `inputLoopNumber` is
/// given, else + (slot + 1); unknown indices read "PARAM". Any thread.
std::string paramIndexLabel(int index, std::optional<int> inputLoopNumber = std::nullopt);

/// True for the LFO slots that are ever evaluated (Tape Stop, DAW Sync, the
/// choices and editor functions are not). Any thread; pure.
bool isLfoEvaluated(int index) noexcept;

/// Input slot s (0..14) of loop `self` addresses the s-th loop of `list`
/// when `self` is skipped; none when out of range or `self` is not in the
/// list. Any thread; pure.
std::optional<int> inputSlotLoopNumber(std::span<const LoopRef> list, VoiceHandle self, int slot) noexcept;

/// Writes `value` into the field that a per-loop ParamIndex (0..42)
/// addresses: integer fields round to nearest with ties to even, DAW Sync is
/// true from 0.5, Loop Length/Start raise their window change flags, input
/// slots go through the slot mapping and are clamped to 0..100. Indices
/// 43..58 and out-of-range indices are ignored; a NaN written to an integer
/// or switch field is ignored. Returns true when a field was written.
/// Any thread; pure.
bool setLoopParam(LoopSettings& settings, int index, double value, std::span<const LoopRef> list = {},
                  VoiceHandle self = invalidVoiceHandle) noexcept;

/// Reads the field a per-loop ParamIndex addresses (integers and the switch as
/// doubles); none for indices outside 0..42 and unmapped input slots.
/// Any thread; pure.
std::optional<double> getLoopParam(const LoopSettings& settings, int index, std::span<const LoopRef> list = {},
                                   VoiceHandle self = invalidVoiceHandle) noexcept;

/// Writes `value` into the GlobalSettings field of ParamIndex 44..57 (making
/// it present); Length Mode is rounded and stored as 0..6, Record Chain is
/// true from 0.5. Other indices are ignored. Returns true when written.
/// Any thread; pure.
bool setGlobalParam(GlobalSettings& settings, int index, double value) noexcept;

/// Reads the GlobalSettings field of ParamIndex 44..57 if present.
/// Any thread; pure.
std::optional<double> getGlobalParam(const GlobalSettings& settings, int index) noexcept;

} // namespace vesk
