// The scalar fields of LoopSettings in the order every stored format lists
// them (state chunk, presets, session archives), with member pointers, so
// each format's reader and writer walk one table instead of repeating it.
#pragma once

#include "LoopSettings.h"
#include "SettingsKeys.h"

#include <array>
#include <cstdint>

namespace vesk
{

/// One scalar field: exactly one of the two member pointers is set.
struct LoopScalarField
{
    LoopField field;
    double LoopSettings::*asDouble = nullptr;
    std::int32_t LoopSettings::*asInt = nullptr;
};

/// pan .. recordMode in stored order (dawSyncEnabled and the input
/// percentages follow them in every format and are handled on their own).
inline constexpr std::array<LoopScalarField, 27> loopScalarFields{{
    {LoopField::pan, &LoopSettings::pan},
    {LoopField::volumeDb, &LoopSettings::volumeDb},
    {LoopField::inputWriteGain, &LoopSettings::inputWriteGain},
    {LoopField::bufferKeepGain, &LoopSettings::bufferKeepGain},
    {LoopField::loopStartSeconds, &LoopSettings::loopStartSeconds},
    {LoopField::loopLengthSeconds, &LoopSettings::loopLengthSeconds},
    {LoopField::playbackRate, &LoopSettings::playbackRate},
    {LoopField::fadeTimeSeconds, &LoopSettings::fadeTimeSeconds},
    {LoopField::sendBus1, &LoopSettings::sendBus1},
    {LoopField::tapeBias, &LoopSettings::tapeBias},
    {LoopField::tapePregain, &LoopSettings::tapePregain},
    {LoopField::tapeBassFrequency, &LoopSettings::tapeBassFrequency},
    {LoopField::tapeBassBoost, &LoopSettings::tapeBassBoost},
    {LoopField::tapeBassQ, &LoopSettings::tapeBassQ},
    {LoopField::tapeStopMode, nullptr, &LoopSettings::tapeStopMode},
    {LoopField::postLowpassFrequencyHz, &LoopSettings::postLowpassFrequencyHz},
    {LoopField::postLowpassQ, &LoopSettings::postLowpassQ},
    {LoopField::postHighpassFrequencyHz, &LoopSettings::postHighpassFrequencyHz},
    {LoopField::postHighpassQ, &LoopSettings::postHighpassQ},
    {LoopField::noteAttackSeconds, &LoopSettings::noteAttackSeconds},
    {LoopField::noteDecaySeconds, &LoopSettings::noteDecaySeconds},
    {LoopField::noteSustainLevel, &LoopSettings::noteSustainLevel},
    {LoopField::noteReleaseSeconds, &LoopSettings::noteReleaseSeconds},
    {LoopField::noteStartPercent, &LoopSettings::noteStartPercent},
    {LoopField::midiChannelMode, nullptr, &LoopSettings::midiChannelMode},
    {LoopField::noteMode, nullptr, &LoopSettings::noteMode},
    {LoopField::recordMode, nullptr, &LoopSettings::recordMode},
}};

} // namespace vesk
