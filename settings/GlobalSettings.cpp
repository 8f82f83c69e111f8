/*
 * Supplies the processor's starting global values, merges partial updates field by field, and
 * bounds the remembered tempo and threshold.
 */
#include "GlobalSettings.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

GlobalSettings GlobalSettings::initialValues()
{
    // Every scalar is set here, so the result has no absent field. LFO slots keep their member
    // defaults.
    GlobalSettings g;
    g.inputDb = -6.0;
    g.dryDb = -6.0;
    g.wetDb = -6.0;
    g.lengthQuantizeMode = 0;
    g.lengthQuantizeBpm = 120.0;
    g.reverbPredelayMs = 0.0;
    g.reverbInputAmountPercent = 0.0;
    g.reverbInputLowpassHz = 15000.0;
    g.reverbInputHighpassHz = 40.0;
    g.reverbDampingHz = 6000.0;
    g.reverbModFrequencyHz = 0.3;
    g.reverbModDepthMs = 4.0;
    g.recordChainEnabled = false;
    g.recordThresholdDb = -120.0;
    return g;
}

void GlobalSettings::mergeFrom(const GlobalSettings& update)
{
    // Copies the whole optional only when the update has a value. For example, an update with only
    // wetDb = -3 changes wetDb and leaves every other field as it was.
    auto take = [](auto& into, const auto& from) {
        if (from.has_value())
            into = from;
    };
    take(inputDb, update.inputDb);
    take(dryDb, update.dryDb);
    take(wetDb, update.wetDb);
    take(lengthQuantizeMode, update.lengthQuantizeMode);
    take(lengthQuantizeBpm, update.lengthQuantizeBpm);
    take(reverbPredelayMs, update.reverbPredelayMs);
    take(reverbInputAmountPercent, update.reverbInputAmountPercent);
    take(reverbInputLowpassHz, update.reverbInputLowpassHz);
    take(reverbInputHighpassHz, update.reverbInputHighpassHz);
    take(reverbDampingHz, update.reverbDampingHz);
    take(reverbModFrequencyHz, update.reverbModFrequencyHz);
    take(reverbModDepthMs, update.reverbModDepthMs);
    take(recordChainEnabled, update.recordChainEnabled);
    take(recordThresholdDb, update.recordThresholdDb);
}

void GlobalSettings::clampRemembered()
{
    // A NaN tempo or threshold would poison every later computation; the
    // processor's initial value is the only sound fallback.
    if (lengthQuantizeBpm)
        lengthQuantizeBpm = std::isnan(*lengthQuantizeBpm) ? 120.0 : std::clamp(*lengthQuantizeBpm, 1.0, 300.0);
    // NaN becomes the initial -120; otherwise the value is clamped, so 6.0 becomes 0.0 and -200
    // becomes -120. An absent threshold stays absent.
    if (recordThresholdDb)
        recordThresholdDb = std::isnan(*recordThresholdDb) ? -120.0 : std::clamp(*recordThresholdDb, -120.0, 0.0);
}

} // namespace vesk
