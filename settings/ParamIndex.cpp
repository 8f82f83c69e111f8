/*
 * Maps each ParamIndex to its editor label and to the LoopSettings or GlobalSettings field it
 * reads and writes. Per-loop doubles go through a member-pointer table indexed by the number,
 * while integer and global fields go through switches. Input slots go through a mapping over the
 * ordered loop list that skips the loop itself. Setters convert the incoming double: integer
 * fields round half to even with saturation, switches turn on from 0.5, and input percentages
 * clamp to 0..100. Getters give the stored value back as a double, or none where the index
 * addresses no stored field.
 */
#include "ParamIndex.h"

#include "SettingsChoices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vesk
{

namespace
{

// One entry per ParamIndex, in index order. The null entries for 28..42 are never read, because
// paramIndexLabel builds input-slot labels before it indexes this table.
constexpr std::array<const char*, ParamIndex::count> labels{
    "Pan", "Volume", "Record Keep", "Record New", "Loop Length", "Loop Start", "Rate", "Fade Time",
    "Reverb", "Tape Stop", "Tape Bias", "Tape Gain", "Bass Freq", "Bass Boost", "Bass Q", "Post LPF",
    "Post LPF Q", "Post HPF", "Post HPF Q", "Note Attack", "Note Decay", "Note Sustain", "Note Release",
    "Note Start %", "DAW Sync", "MIDI CH", "Note Mode", "Record Mode",
    // 28..42: input slots, labelled at run time
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    "Preset (hold z to save)", "Length Mode", "Record Chain", "Record Threshold", "Length BPM", "Input",
    "Dry", "Wet", "Reverb Predelay", "Reverb Input", "Reverb In LPF", "Reverb In HPF", "Reverb Damping",
    "Reverb Mod Freq", "Reverb Mod Depth", "Global LFO"};

using LoopDoubleField = double LoopSettings::*;
using LoopIntField = std::int32_t LoopSettings::*;

/// The plain double fields of ParamIndex 0..23, in index order; nullptr where
/// the index is an integer field.
constexpr std::array<LoopDoubleField, 24> loopDoubleFields{
    &LoopSettings::pan,
    &LoopSettings::volumeDb,
    &LoopSettings::bufferKeepGain,
    &LoopSettings::inputWriteGain,
    &LoopSettings::loopLengthSeconds,
    &LoopSettings::loopStartSeconds,
    &LoopSettings::playbackRate,
    &LoopSettings::fadeTimeSeconds,
    &LoopSettings::sendBus1,
    nullptr, // Tape Stop is an integer field
    &LoopSettings::tapeBias,
    &LoopSettings::tapePregain,
    &LoopSettings::tapeBassFrequency,
    &LoopSettings::tapeBassBoost,
    &LoopSettings::tapeBassQ,
    &LoopSettings::postLowpassFrequencyHz,
    &LoopSettings::postLowpassQ,
    &LoopSettings::postHighpassFrequencyHz,
    &LoopSettings::postHighpassQ,
    &LoopSettings::noteAttackSeconds,
    &LoopSettings::noteDecaySeconds,
    &LoopSettings::noteSustainLevel,
    &LoopSettings::noteReleaseSeconds,
    &LoopSettings::noteStartPercent,
};

// Integer LoopSettings fields among the per-loop indices; null otherwise. Callers must ask this
// before indexing loopDoubleFields: Tape Stop (9) is null there, and 25..27 lie past its 24
// entries.
LoopIntField loopIntField(int index) noexcept
{
    switch (index)
    {
    case ParamIndex::tapeStop:
        return &LoopSettings::tapeStopMode;
    case ParamIndex::midiChannel:
        return &LoopSettings::midiChannelMode;
    case ParamIndex::noteMode:
        return &LoopSettings::noteMode;
    case ParamIndex::recordMode:
        return &LoopSettings::recordMode;
    default:
        return nullptr;
    }
}

/// Round to nearest, ties to even, saturated to the int32 range.
std::int32_t roundHalfEvenToInt(double value) noexcept
{
    // Both limits are exactly representable as doubles, so the clamp keeps the later cast within
    // int32.
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    const double clamped = std::clamp(value, lo, hi);
    const double floorValue = std::floor(clamped);
    const double diff = clamped - floorValue;
    double rounded = floorValue;
    // A tie goes to the even neighbour: 2.5 has floor 2 (even) and stays 2; 3.5 has floor 3 (odd)
    // and becomes 4; -2.5 has floor -3 (odd) and becomes -2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(floorValue, 2.0) != 0.0))
        rounded = floorValue + 1.0;
    return static_cast<std::int32_t>(std::min(rounded, hi));
}

using GlobalDoubleField = std::optional<double> GlobalSettings::*;

// Global fields that are optional doubles, for ParamIndex 46..57; assigning through one makes it
// present. Preset, Length Mode, Record Chain and Global LFO return null here.
GlobalDoubleField globalDoubleField(int index) noexcept
{
    switch (index)
    {
    case ParamIndex::recordThreshold:
        return &GlobalSettings::recordThresholdDb;
    case ParamIndex::lengthBpm:
        return &GlobalSettings::lengthQuantizeBpm;
    case ParamIndex::input:
        return &GlobalSettings::inputDb;
    case ParamIndex::dry:
        return &GlobalSettings::dryDb;
    case ParamIndex::wet:
        return &GlobalSettings::wetDb;
    case ParamIndex::reverbPredelay:
        return &GlobalSettings::reverbPredelayMs;
    case ParamIndex::reverbInput:
        return &GlobalSettings::reverbInputAmountPercent;
    case ParamIndex::reverbInLpf:
        return &GlobalSettings::reverbInputLowpassHz;
    case ParamIndex::reverbInHpf:
        return &GlobalSettings::reverbInputHighpassHz;
    case ParamIndex::reverbDamping:
        return &GlobalSettings::reverbDampingHz;
    case ParamIndex::reverbModFreq:
        return &GlobalSettings::reverbModFrequencyHz;
    case ParamIndex::reverbModDepth:
        return &GlobalSettings::reverbModDepthMs;
    default:
        return nullptr;
    }
}

} // namespace

std::string paramIndexLabel(int index, std::optional<int> inputLoopNumber)
{
    // Input slots are tested before the range check because their labels are null in the table.
    // For example, index 30 with no loop number gives slot 2 and reads "Input Loop 3".
    if (index >= ParamIndex::firstInputSlot && index <= ParamIndex::lastInputSlot)
    {
        const int slot = index - ParamIndex::firstInputSlot;
        return "Input Loop " + std::to_string(inputLoopNumber.value_or(slot + 1));
    }
    // Any index outside 0..count-1 that is not an input slot reads "PARAM".
    if (index < 0 || index >= ParamIndex::count)
        return "PARAM";
    return labels[static_cast<std::size_t>(index)];
}

bool isLfoEvaluated(int index) noexcept
{
    if (index < 0 || index >= ParamIndex::count)
        return false;
    // These indices are switches, choices or editor functions rather than continuous values, so a
    // sine sweep has no meaning for them.
    switch (index)
    {
    case ParamIndex::tapeStop:
    case ParamIndex::dawSync:
    case ParamIndex::midiChannel:
    case ParamIndex::noteMode:
    case ParamIndex::recordMode:
    case ParamIndex::preset:
    case ParamIndex::lengthMode:
    case ParamIndex::recordChain:
    case ParamIndex::globalLfo:
        return false;
    default:
        return true;
    }
}

// Example: list [loop 1 = A, loop 2 = B, loop 3 = C] with self B gives slot 0 → 1, slot 1 → 3,
// slot 2 → none. The list order, not the loop numbers, decides the mapping.
std::optional<int> inputSlotLoopNumber(std::span<const LoopRef> list, VoiceHandle self, int slot) noexcept
{
    if (slot < 0 || slot > ParamIndex::lastInputSlot - ParamIndex::firstInputSlot)
        return std::nullopt;
    const bool selfListed =
        std::any_of(list.begin(), list.end(), [self](const LoopRef& entry) { return entry.voice == self; });
    // With the default empty list, self is never found, so no slot maps.
    if (!selfListed)
        return std::nullopt;
    int seen = 0;
    for (const LoopRef& entry : list)
    {
        if (entry.voice == self)
            continue;
        if (seen == slot)
            return entry.loopNumber;
        ++seen;
    }
    return std::nullopt;
}

bool setLoopParam(LoopSettings& settings, int index, double value, std::span<const LoopRef> list,
                  VoiceHandle self) noexcept
{
    // The checks run in a fixed order: input slots, then DAW Sync, then integer fields, and only
    // then the double table. Each earlier case covers indices the table cannot hold.
    if (index < 0 || index >= loopParamCount)
        return false;

    if (index >= ParamIndex::firstInputSlot)
    {
        const auto number = inputSlotLoopNumber(list, self, index - ParamIndex::firstInputSlot);
        // The loop number must be 1..maxLoopCount because it indexes the percentage array at
        // number - 1. A NaN is refused here, since clamping it would not give a number in 0..100.
        if (!number || *number < 1 || *number > maxLoopCount || std::isnan(value))
            return false;
        // Loop 3 writes element 2; a value of 140 is stored as 100.
        settings.loopInputPercentByLoopNumber[static_cast<std::size_t>(*number - 1)] =
            std::clamp(value, 0.0, 100.0);
        return true;
    }

    if (index == ParamIndex::dawSync)
    {
        if (std::isnan(value))
            return false;
        // Any value from 0.5 up, including infinity, enables sync; a NaN is refused above.
        settings.dawSyncEnabled = value >= 0.5;
        return true;
    }

    if (const LoopIntField field = loopIntField(index))
    {
        if (std::isnan(value))
            return false;
        settings.*field = roundHalfEvenToInt(value);
        return true;
    }

    // Only indices 0..23 other than 9 reach this line, and all of those have a table entry. A NaN
    // is stored as given.
    settings.*loopDoubleFields[static_cast<std::size_t>(index)] = value;
    // The flags tell the loop that its window was set through this path.
    if (index == ParamIndex::loopLength)
        settings.lengthChanged = true;
    else if (index == ParamIndex::loopStart)
        settings.startChanged = true;
    return true;
}

std::optional<double> getLoopParam(const LoopSettings& settings, int index, std::span<const LoopRef> list,
                                   VoiceHandle self) noexcept
{
    // Mirrors setLoopParam's order of cases, so a value written and then read comes back as
    // stored. Integers come back after rounding, and DAW Sync comes back as 0 or 1.
    if (index < 0 || index >= loopParamCount)
        return std::nullopt;
    if (index >= ParamIndex::firstInputSlot)
    {
        const auto number = inputSlotLoopNumber(list, self, index - ParamIndex::firstInputSlot);
        // An unmapped slot reads as none rather than 0, so a caller can tell "no loop there" from
        // "0 %".
        if (!number || *number < 1 || *number > maxLoopCount)
            return std::nullopt;
        return settings.loopInputPercentByLoopNumber[static_cast<std::size_t>(*number - 1)];
    }
    if (index == ParamIndex::dawSync)
        return settings.dawSyncEnabled ? 1.0 : 0.0;
    if (const LoopIntField field = loopIntField(index))
        return static_cast<double>(settings.*field);
    return settings.*loopDoubleFields[static_cast<std::size_t>(index)];
}

bool setGlobalParam(GlobalSettings& settings, int index, double value) noexcept
{
    // Length Mode is rounded half to even before storedLengthQuantizeMode turns it into the stored
    // value.
    if (index == ParamIndex::lengthMode)
    {
        if (std::isnan(value))
            return false;
        settings.lengthQuantizeMode = storedLengthQuantizeMode(roundHalfEvenToInt(value));
        return true;
    }
    if (index == ParamIndex::recordChain)
    {
        if (std::isnan(value))
            return false;
        settings.recordChainEnabled = value >= 0.5;
        return true;
    }
    if (const GlobalDoubleField field = globalDoubleField(index))
    {
        settings.*field = value;
        return true;
    }
    // Preset (43), Global LFO (58) and every per-loop index are refused.
    return false;
}

std::optional<double> getGlobalParam(const GlobalSettings& settings, int index) noexcept
{
    if (index == ParamIndex::lengthMode)
    {
        // An absent optional reads as none, so "never set" stays distinct from a stored 0.
        if (!settings.lengthQuantizeMode)
            return std::nullopt;
        return static_cast<double>(*settings.lengthQuantizeMode);
    }
    if (index == ParamIndex::recordChain)
    {
        if (!settings.recordChainEnabled)
            return std::nullopt;
        return *settings.recordChainEnabled ? 1.0 : 0.0;
    }
    if (const GlobalDoubleField field = globalDoubleField(index))
        return settings.*field;
    return std::nullopt;
}

} // namespace vesk
