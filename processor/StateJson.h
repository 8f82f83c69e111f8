// The state chunk's settings text: written from the published control state
// and read back into a control-state replacement.
#pragma once

#include "ControlState.h"
#include "HostParameterTable.h"
#include "ParamIndex.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <optional>
#include <span>

namespace vesk
{

/// The values of the 43 host parameters in host order, as the host last set
/// them; saved so a restore hands the host exactly these values back.
using HostParameterValues = std::array<float, hostParameterCount>;

/// The state JSON (multi-line, keys in stored order) for `published`, the
/// loop list in list order and the host parameter values (stored under
/// "hostParameters", keyed by parameter ID, after "loops"). Message thread;
/// allocates.
juce::String buildStateJson(const PublishedControlState& published, std::span<const LoopRef> loopList,
                            const HostParameterValues& hostValues);

/// The host parameter values a state JSON holds: one entry per host index,
/// empty where the text has no number (NaN included) for that ID; older
/// chunks have none. Values are as stored: setting them through the
/// parameter clamps them to its range. Message thread; allocates.
std::array<std::optional<float>, hostParameterCount> readHostParameterValues(const juce::String& text);

/// Everything the reader needs from the processor.
struct StateJsonContext
{
    std::span<const LoopRef> loopList;        ///< the restored loops, list order
    GlobalSettings publishedGlobals;          ///< starting point of the global record
    GlobalSettings rememberedGlobals;         ///< `globals`: fallbacks for missing values
    /// The values last applied to the engine for a loop, if any.
    std::function<std::optional<LoopSettings>(VoiceHandle)> currentSettings;
};

/// Reads a state JSON text into the replacement to queue; none when the text
/// is not a JSON object (the settings then stay as published).
/// Message thread; allocates.
std::optional<ControlReplacement> readStateJson(const juce::String& text, const StateJsonContext& context);

} // namespace vesk
