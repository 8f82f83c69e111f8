// The strip's read-out texts: units, silence, rates in semitones, notes as
// frequencies, switches and choices.
#include "ParamIndex.h"
#include "ParameterTexts.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

TEST(ParameterTexts, ValuesReadInTheirUnits)
{
    struct Case
    {
        int param;
        double value;
        const char* text;
    };
    // Default context: unquantized, so loop lengths read as time rather than beats.
    const TextContext plain;
    // Worked cases: -160 dB and values within about 5e-10 of it read "-inf dB", while -159.99
    // rounds to -160.0dB. Lengths below 2 s read in ms, even 1.9995 s, which rounds to "2000 ms".
    // Rate reads 12·log2(|rate|) semitones, so 0.5 gives -12 and -2 gives +12. Zero reads +0.0.
    // Tape gain 0.5 reads x1.50. Note 69 reads 440 Hz. Switches turn ON at 0.5. MIDI channel 1
    // reads ANY and 2 reads CH 1.
    const Case cases[] = {
        {ParamIndex::volume, -6.0, "-6.0dB"},
        {ParamIndex::volume, -160.0, "-inf dB"},
        {ParamIndex::volume, -159.9999999995, "-inf dB"},
        {ParamIndex::volume, -159.99, "-160.0dB"},
        {ParamIndex::recordKeep, 0.854, "85%"},
        {ParamIndex::noteSustain, 1.0, "100%"},
        {ParamIndex::loopLength, 1.9995, "2000 ms"},
        {ParamIndex::loopLength, 0.005, "5 ms"},
        {ParamIndex::loopLength, 2.1, "2.1s"},
        {ParamIndex::loopStart, 10.04, "10.0s"},
        {ParamIndex::rate, 1.0, "1.00 (+0.0 st)"},
        {ParamIndex::rate, 1.0057929410678534, "1.01 (+0.1 st)"},
        {ParamIndex::rate, 0.5, "0.50 (-12.0 st)"},
        {ParamIndex::rate, -2.0, "-2.00 (+12.0 st)"},
        {ParamIndex::rate, 0.0, "0.00 (+0.0 st)"},
        {ParamIndex::rate, 1.002, "1.00 (+0.0 st)"},
        {ParamIndex::fadeTime, 0.1, "0.10s"},
        {ParamIndex::tapeStop, 3.0, "Start+Stop"},
        {ParamIndex::tapeGain, 0.5, "x1.50"},
        {ParamIndex::bassFreq, 69.0, "440.00Hz"},
        {ParamIndex::bassFreq, 36.0, "65.41Hz"},
        {ParamIndex::bassBoost, 6.0, "+6.0dB"},
        {ParamIndex::postLpf, 18000.0, "18000.0Hz"},
        {ParamIndex::reverbModFreq, 0.7, "0.70Hz"},
        {ParamIndex::noteStart, 12.4, "12%"},
        {ParamIndex::firstInputSlot + 2, 49.6, "50%"},
        {ParamIndex::dawSync, 0.5, "ON"},
        {ParamIndex::dawSync, 0.49, "OFF"},
        {ParamIndex::globalLfo, 1.0, "ON"},
        {ParamIndex::midiChannel, 2.0, "CH 1"},
        {ParamIndex::midiChannel, 1.0, "ANY"},
        {ParamIndex::noteMode, 1.0, "One-shot"},
        {ParamIndex::recordMode, 0.0, "Continuous"},
        {ParamIndex::lengthMode, 0.0, "UNQUANTIZED"},
        {ParamIndex::lengthMode, 4.0, "1/4"},
        {ParamIndex::recordThreshold, -120.0, "OFF"},
        {ParamIndex::recordThreshold, -40.0, "-40.0 dBFS"},
        {ParamIndex::lengthBpm, 120.4, "120 BPM"},
        {ParamIndex::input, -6.0, "-6.0dB"},
        {ParamIndex::reverbPredelay, 12.0, "12.0ms"},
        {ParamIndex::reverbInput, 100.0, "100.0%"},
        {ParamIndex::reverbModDepth, 8.0, "8.00ms"},
        {ParamIndex::pan, -0.25, "-0.25"},
        {ParamIndex::bassQ, 0.7071, "0.71"},
    };
    // Each failure names the parameter and value, since the table shares one assertion.
    for (const Case& c : cases)
        EXPECT_EQ(parameterValueText(c.param, c.value, plain), c.text)
            << "param " << c.param << " value " << c.value;
}

// At 120 BPM a 2 s loop is 4 beats. 900 BPM is counted as 300, so 1 s reads 5 beats.
TEST(ParameterTexts, LoopLengthReadsInBeatsWhileQuantizedAndPresetsByName)
{
    TextContext quantized;
    quantized.lengthQuantizeMode = 4;
    quantized.lengthBpm = 120.0;
    EXPECT_EQ(parameterValueText(ParamIndex::loopLength, 2.0, quantized), "4.000 beats");
    quantized.lengthBpm = 900.0; // the tempo counts clamped to 300
    EXPECT_EQ(parameterValueText(ParamIndex::loopLength, 1.0, quantized), "5.000 beats");

    TextContext preset;
    preset.presetName = "My Set";
    EXPECT_EQ(parameterValueText(ParamIndex::preset, 0.0, preset), "My Set");
    // Without a valid preset index the name is dropped and the one-based number shows: index 16
    // reads "Preset 17".
    preset.presetIndexValid = false;
    preset.presetIndex = 16;
    EXPECT_EQ(parameterValueText(ParamIndex::preset, 16.0, preset), "Preset 17");
}

TEST(ParameterTexts, DisplayNames)
{
    EXPECT_EQ(parameterDisplayName(ParamIndex::preset), "Preset (hold z to save)");
    // An explicit loop number wins; without one, the slot's own position gives the number, slot 1
    // reading "Input Loop 2".
    EXPECT_EQ(parameterDisplayName(ParamIndex::firstInputSlot + 1, 5), "Input Loop 5");
    EXPECT_EQ(parameterDisplayName(ParamIndex::firstInputSlot + 1), "Input Loop 2");
    EXPECT_EQ(parameterDisplayName(ParamIndex::noteStart), "Note Start %");
    // An index that names no parameter reads "PARAM".
    EXPECT_EQ(parameterDisplayName(99), "PARAM");
}

} // namespace
} // namespace vesk
