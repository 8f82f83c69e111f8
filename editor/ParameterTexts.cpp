/*
 * Turns a raw parameter value into the text the editor shows for it, each parameter in its own
 * unit. It picks the format per parameter index, with the input slots handled as a range before
 * the switch. Value texts go through a small snprintf helper whose buffer cuts any text to 127
 * characters. Choice parameters are rounded to an integer and passed to the settings label
 * functions. Display names come straight from the settings model's label.
 */
#include "ParameterTexts.h"

#include "ParamIndex.h"
#include "SettingsChoices.h"
#include "SettingsMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesk
{

namespace
{
template <typename... Args> std::string format(const char* pattern, Args... args)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), pattern, args...);
    return buffer;
}

// Rounds to the nearest whole percent, so 37.6 reads "38%" and -0.4 reads "0%".
std::string percentText(double x)
{
    return format("%lld%%", static_cast<long long>(std::llround(x)));
}

std::int32_t asChoice(double x)
{
    // Rounds to the nearest choice number, so 2.6 becomes 3; NaN or infinity becomes choice 0.
    return std::isfinite(x) ? static_cast<std::int32_t>(std::lround(x)) : 0;
}

std::string rateText(double x)
{
    double semitones = 0.0;
    // The semitone offset is 12·log2 of the rate's magnitude, so 2.0 reads "2.00 (+12.0 st)" and
    // 0.5 reads "0.50 (-12.0 st)"; a near-zero rate is kept away from log2 and reads +0.0 st.
    if (std::abs(x) > 1e-12)
        semitones = 12.0 * std::log2(std::abs(x));
    // Within a twentieth of a semitone reads as 0, never "-0.0".
    if (std::abs(semitones) <= 0.05)
        semitones = 0.0;
    return format("%.2f (%+.1f st)", x, semitones);
}
} // namespace

std::string parameterValueText(int paramIndex, double x, const TextContext& context)
{
    // Input slot values are already percents, unlike the 0..1 fractions below that are scaled by
    // 100 (0.25 reads "25%").
    if (paramIndex >= ParamIndex::firstInputSlot && paramIndex <= ParamIndex::lastInputSlot)
        return percentText(x);
    switch (paramIndex)
    {
    case ParamIndex::volume:
        // Both the silence floor and negative infinity read as "-inf dB".
        if (x <= silentVolumeDb || (std::isinf(x) && x < 0.0))
            return "-inf dB";
        return format("%.1fdB", x);
    case ParamIndex::recordKeep:
    case ParamIndex::recordNew:
    case ParamIndex::reverbSend:
    case ParamIndex::noteSustain:
        return percentText(x * 100.0);
    case ParamIndex::loopLength:
        // With quantizing on, seconds turn into beats at the clamped tempo: 2 s at 120 BPM gives
        // 120·2/60 = "4.000 beats".
        if (context.lengthQuantizeMode != 0)
            return format("%.3f beats", std::clamp(context.lengthBpm, 1.0, 300.0) * x / 60.0);
        // Up to 2 s, with a small tolerance for rounding, the length reads in whole milliseconds
        // (0.5 reads "500 ms"); longer lengths read "2.5s".
        if (x <= 2.000000001)
            return format("%lld ms", static_cast<long long>(std::llround(x * 1000.0)));
        return format("%.1fs", x);
    case ParamIndex::loopStart:
        return format("%.1fs", x);
    case ParamIndex::rate:
        return rateText(x);
    case ParamIndex::fadeTime:
    case ParamIndex::noteAttack:
    case ParamIndex::noteDecay:
    case ParamIndex::noteRelease:
        return format("%.2fs", x);
    case ParamIndex::tapeStop:
        return tapeStopModeLabel(asChoice(x));
    case ParamIndex::tapeGain:
        // The stored value is an offset from unity, so 0 reads "x1.00".
        return format("x%.2f", x + 1.0);
    case ParamIndex::bassFreq:
        // The value is a MIDI note number, shown as its frequency.
        return format("%.2fHz", midiNoteToHz(x));
    case ParamIndex::bassBoost:
        return format("+%.1fdB", x);
    case ParamIndex::postLpf:
    case ParamIndex::postHpf:
    case ParamIndex::reverbInLpf:
    case ParamIndex::reverbInHpf:
    case ParamIndex::reverbDamping:
        return format("%.1fHz", x);
    case ParamIndex::reverbModFreq:
        return format("%.2fHz", x);
    case ParamIndex::noteStart:
        return percentText(x);
    case ParamIndex::dawSync:
    case ParamIndex::recordChain:
    case ParamIndex::globalLfo:
        // Any value of 0.5 or more counts as on.
        return x >= 0.5 ? "ON" : "OFF";
    case ParamIndex::midiChannel:
        return midiChannelModeLabel(asChoice(x));
    case ParamIndex::noteMode:
        return noteModeLabel(asChoice(x));
    case ParamIndex::recordMode:
        return recordModeLabel(asChoice(x));
    case ParamIndex::lengthMode:
        return lengthQuantizeModeLabel(asChoice(x));
    case ParamIndex::preset:
        // The preset's own name wins; otherwise the one-based index, so index 4 reads "Preset 05".
        if (context.presetIndexValid && !context.presetName.empty())
            return context.presetName;
        return format("Preset %02d", context.presetIndex + 1);
    case ParamIndex::recordThreshold:
        // The bottom of the threshold range, -120 dBFS within a small tolerance, means the
        // threshold is off.
        if (x <= -119.999999)
            return "OFF";
        return format("%.1f dBFS", x);
    case ParamIndex::lengthBpm:
        return format("%lld BPM", static_cast<long long>(std::llround(x)));
    case ParamIndex::input:
    case ParamIndex::dry:
    case ParamIndex::wet:
        return format("%.1fdB", x);
    case ParamIndex::reverbPredelay:
        return format("%.1fms", x);
    case ParamIndex::reverbInput:
        return format("%.1f%%", x);
    case ParamIndex::reverbModDepth:
        return format("%.2fms", x);
    default:
        return format("%.2f", x);
    }
}

std::string parameterDisplayName(int paramIndex, std::optional<int> inputLoopNumber)
{
    return paramIndexLabel(paramIndex, inputLoopNumber);
}

} // namespace vesk
