/*
 * Builds, once, the table of parameters exposed to the host: an id, a display name, four float
 * values and a ParamIndex per entry. It also maps between host index and ParamIndex through that
 * table. The listed loop fields take host indices 0 to 27, with their ids drawn from each field's
 * key set, and indices 28 to 42 hold the 15 input-loop slots. hostIndexToParamIndex reads an entry
 * directly; paramIndexToHostIndex searches the table.
 */
#include "HostParameterTable.h"

#include "ParamIndex.h"
#include "SettingsKeys.h"

namespace vesk
{

namespace
{
// float(1/sqrt(2)): the Butterworth Q as a float parameter default.
constexpr float butterworthQFloat = 0.70710677f;

std::array<HostParameterSpec, hostParameterCount> buildSpecs()
{
    // Copies the field's host-parameter key into a std::string, so the spec owns its id.
    auto id = [](LoopField field) { return std::string(keysOf(field).hostParam); };
    // The order of this list is the host index order: Pan is host index 0 and Record Mode is 27.
    // Reordering entries changes which parameter each host index names.
    std::array<HostParameterSpec, hostParameterCount> specs{{
        {id(LoopField::pan), "Pan", -1.0f, 1.0f, 0.001f, 0.0f, ParamIndex::pan},
        {id(LoopField::volumeDb), "Volume", -160.0f, 12.0f, 0.01f, 0.0f, ParamIndex::volume},
        {id(LoopField::loopStartSeconds), "Start", 0.0f, 60.0f, 0.001f, 0.0f, ParamIndex::loopStart},
        {id(LoopField::loopLengthSeconds), "Length", 0.005f, 60.0f, 0.001f, 60.0f, ParamIndex::loopLength},
        {id(LoopField::inputWriteGain), "Record New", 0.0f, 1.0f, 0.001f, 1.0f, ParamIndex::recordNew},
        {id(LoopField::bufferKeepGain), "Record Keep", 0.0f, 1.0f, 0.001f, 1.0f, ParamIndex::recordKeep},
        {id(LoopField::sendBus1), "Reverb", 0.0f, 1.0f, 0.001f, 0.0f, ParamIndex::reverbSend},
        {id(LoopField::playbackRate), "Rate", -4.0f, 4.0f, 0.0001f, 1.0f, ParamIndex::rate},
        {id(LoopField::tapeBias), "Tape Bias", -2.0f, 2.0f, 0.001f, 0.0f, ParamIndex::tapeBias},
        {id(LoopField::tapePregain), "Tape Gain", 0.0f, 16.0f, 0.001f, 0.0f, ParamIndex::tapeGain},
        {id(LoopField::tapeBassFrequency), "Bass Freq", 24.0f, 60.0f, 1.0f, 36.0f, ParamIndex::bassFreq},
        {id(LoopField::tapeBassBoost), "Bass Boost", 0.0f, 24.0f, 0.01f, 0.0f, ParamIndex::bassBoost},
        {id(LoopField::tapeBassQ), "Bass Q", 0.25f, 4.0f, 0.001f, butterworthQFloat, ParamIndex::bassQ},
        {id(LoopField::postLowpassFrequencyHz), "Post LPF", 20.0f, 18000.0f, 0.1f, 18000.0f, ParamIndex::postLpf},
        {id(LoopField::postLowpassQ), "Post LPF Q", 0.0f, 1.0f, 0.001f, butterworthQFloat, ParamIndex::postLpfQ},
        {id(LoopField::postHighpassFrequencyHz), "Post HPF", 20.0f, 18000.0f, 0.1f, 10.0f, ParamIndex::postHpf},
        {id(LoopField::postHighpassQ), "Post HPF Q", 0.0f, 1.0f, 0.001f, butterworthQFloat, ParamIndex::postHpfQ},
        {id(LoopField::noteAttackSeconds), "Note Attack", 0.0f, 20.0f, 0.001f, 2.0f, ParamIndex::noteAttack},
        {id(LoopField::noteDecaySeconds), "Note Decay", 0.0f, 20.0f, 0.001f, 0.05f, ParamIndex::noteDecay},
        {id(LoopField::noteSustainLevel), "Note Sustain", 0.0f, 1.0f, 0.001f, 1.0f, ParamIndex::noteSustain},
        {id(LoopField::noteReleaseSeconds), "Note Release", 0.0f, 20.0f, 0.001f, 2.0f, ParamIndex::noteRelease},
        {id(LoopField::noteStartPercent), "Note Start %", 0.0f, 100.0f, 0.01f, 0.0f, ParamIndex::noteStart},
        {id(LoopField::fadeTimeSeconds), "Fade Time", 0.0f, 10.0f, 0.001f, 0.1f, ParamIndex::fadeTime},
        {id(LoopField::tapeStopMode), "Tape Stop", 0.0f, 3.0f, 1.0f, 0.0f, ParamIndex::tapeStop},
        {id(LoopField::dawSyncEnabled), "DAW Sync", 0.0f, 1.0f, 1.0f, 0.0f, ParamIndex::dawSync},
        {id(LoopField::midiChannelMode), "MIDI CH", 0.0f, 17.0f, 1.0f, 0.0f, ParamIndex::midiChannel},
        {id(LoopField::noteMode), "Note Mode", 0.0f, 1.0f, 1.0f, 0.0f, ParamIndex::noteMode},
        {id(LoopField::recordMode), "Record Mode", 0.0f, 1.0f, 1.0f, 0.0f, ParamIndex::recordMode},
    }};
    // Fills host indices 28 to 42. Slots count from zero but names from one, so slot 0 becomes
    // "Input Loop 1" with ParamIndex::firstInputSlot + 0, and slot 14 becomes "Input Loop 15" at
    // host index 42.
    for (int slot = 0; slot < 15; ++slot)
    {
        HostParameterSpec& spec = specs[static_cast<std::size_t>(28 + slot)];
        spec = {std::string(hostInputSlotParamId(slot)),
                "Input Loop " + std::to_string(slot + 1),
                0.0f,
                100.0f,
                0.01f,
                0.0f,
                ParamIndex::firstInputSlot + slot};
    }
    return specs;
}
} // namespace

const std::array<HostParameterSpec, hostParameterCount>& hostParameterSpecs()
{
    // The static is built on the first call, and the language makes that initialisation happen
    // once even with concurrent callers. Every later call returns the same array.
    static const auto specs = buildSpecs();
    return specs;
}

std::optional<int> hostIndexToParamIndex(int hostIndex) noexcept
{
    // An out-of-range host index returns no value instead of reading past the array.
    if (hostIndex < 0 || hostIndex >= hostParameterCount)
        return std::nullopt;
    return hostParameterSpecs()[static_cast<std::size_t>(hostIndex)].paramIndex;
}

std::optional<int> paramIndexToHostIndex(int paramIndex) noexcept
{
    // Rejects ParamIndex values outside 0 to loopParamCount - 1 before the scan. A value in range
    // that no entry uses also ends with no value.
    if (paramIndex < 0 || paramIndex >= loopParamCount)
        return std::nullopt;
    const auto& specs = hostParameterSpecs();
    // A linear scan in which the first match wins. If two entries shared a ParamIndex, the lower
    // host index would be returned.
    for (int i = 0; i < hostParameterCount; ++i)
        if (specs[static_cast<std::size_t>(i)].paramIndex == paramIndex)
            return i;
    return std::nullopt;
}

} // namespace vesk
