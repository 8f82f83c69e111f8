// The state chunk's settings text: written from the published control state
// and read back into a control-state replacement.
#pragma once

#include "ControlState.h"
#include "ParamIndex.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <span>

namespace vesk
{

/// The state JSON (multi-line, keys in stored order) for `published` and the
/// loop list in list order. Message thread; allocates.
juce::String buildStateJson(const PublishedControlState& published, std::span<const LoopRef> loopList);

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
