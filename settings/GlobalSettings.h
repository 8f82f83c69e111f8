// GlobalSettings: the engine-wide mix, reverb and record-control settings.
// Every scalar is optional: an absent field leaves the setting unchanged when
// the record is applied.
#pragma once

#include "LfoSettings.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vesk
{

/// ParamIndex 0..58; global LFO slots are indexed by ParamIndex too.
inline constexpr int paramIndexCount = 59;

struct GlobalSettings
{
    std::optional<double> inputDb;                  ///< dB -60..24
    std::optional<double> dryDb;                    ///< dB -60..24
    std::optional<double> wetDb;                    ///< dB -60..24
    std::optional<std::uint8_t> lengthQuantizeMode; ///< LengthQuantizeMode 0..6
    std::optional<double> lengthQuantizeBpm;        ///< BPM 1..300
    std::optional<double> reverbPredelayMs;         ///< ms 0..300
    std::optional<double> reverbInputAmountPercent; ///< % 0..100
    std::optional<double> reverbInputLowpassHz;     ///< Hz 1..20000
    std::optional<double> reverbInputHighpassHz;    ///< Hz 1..1000
    std::optional<double> reverbDampingHz;          ///< Hz 10..20000
    std::optional<double> reverbModFrequencyHz;     ///< Hz 0.01..4
    std::optional<double> reverbModDepthMs;         ///< ms 0..10
    std::optional<bool> recordChainEnabled;
    std::optional<double> recordThresholdDb;        ///< dBFS -120..0
    std::array<LfoSettings, paramIndexCount> lfos{}; ///< only 46..57 are evaluated

    /// The values the processor remembers right after the engine is set up.
    static GlobalSettings initialValues();

    /// Copies every present scalar field of `update` into this record (absent
    /// fields change nothing; LFO slots are not touched). Any thread; pure.
    void mergeFrom(const GlobalSettings& update);

    /// Clamps bpm to 1..300 and threshold to -120..0, as the processor does
    /// when it remembers applied values. Any thread; pure.
    void clampRemembered();

    bool operator==(const GlobalSettings&) const = default;
};

} // namespace vesk
