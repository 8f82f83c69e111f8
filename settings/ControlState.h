// The records of the control-state pipeline: what writers queue
// (PendingControlState), what the audio thread works from
// (TargetControlState) and what any thread may read (PublishedControlState).
#pragma once

#include "GlobalSettings.h"
#include "LoopSettings.h"
#include "VoiceHandle.h"

#include <map>
#include <optional>
#include <set>

namespace vesk
{

/// Loop settings keyed by loop id. An ordered map: iteration (and so every
/// merge) runs in ascending loop-id order.
using LoopSettingsMap = std::map<VoiceHandle, LoopSettings>;

struct ControlReplacement
{
    std::optional<VoiceHandle> activeLoop;
    GlobalSettings globals;
    LoopSettingsMap loops;
};

struct PendingControlState
{
    /// Outer optional: a change is present; inner: the loop it selects (none
    /// clears the active loop).
    std::optional<std::optional<VoiceHandle>> activeLoopChange;
    std::optional<GlobalSettings> globalChange;
    LoopSettingsMap loopUpdates;
    std::set<VoiceHandle> removals;
    std::optional<ControlReplacement> replacement;

    bool holdsNothing() const noexcept
    {
        return !activeLoopChange && !globalChange && loopUpdates.empty() && removals.empty() && !replacement;
    }
};

struct PublishedControlState
{
    std::optional<VoiceHandle> activeLoop;
    GlobalSettings globals;
    LoopSettingsMap loops;
};

/// Start and length (seconds) of the window last applied to a loop.
struct AppliedWindow
{
    double startSeconds = 0.0;
    double lengthSeconds = 0.0;
};

struct TargetControlState
{
    LoopSettingsMap loopSettings;               ///< latest targets, LFO output included
    GlobalSettings globalSettings;              ///< latest global target
    bool globalChanged = false;                 ///< ask the next block to apply globalSettings
    std::optional<VoiceHandle> activeLoop;
    bool hostBaselineValid = false;             ///< host-parameter sync baseline
    std::map<VoiceHandle, double> lastWindowApplyTime;   ///< seconds
    std::map<VoiceHandle, AppliedWindow> lastAppliedWindow;
};

} // namespace vesk
