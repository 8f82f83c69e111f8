// The records of the control-state pipeline: what writers queue
// (PendingControlState), what the audio thread works from
// (TargetControlState) and what any thread may read (PublishedControlState).
#pragma once

#include "GlobalSettings.h"
#include "LoopSettings.h"
#include "VoiceHandle.h"

#include <array>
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

/// A window the engine was given outside the settings path (the first-pass
/// trim): the loop's settings take it without asking for a window move.
struct WindowPatch
{
    VoiceHandle loop = invalidVoiceHandle;
    double startSeconds = 0.0;
    double lengthSeconds = 0.0;
};

struct PendingControlState
{
    /// One slot per possible loop, so queueing a patch never allocates.
    static constexpr std::size_t maxWindowPatches = 16;

    /// Outer optional: a change is present; inner: the loop it selects (none
    /// clears the active loop).
    std::optional<std::optional<VoiceHandle>> activeLoopChange;
    std::optional<GlobalSettings> globalChange;
    LoopSettingsMap loopUpdates;
    std::set<VoiceHandle> removals;
    std::optional<ControlReplacement> replacement;
    std::array<WindowPatch, maxWindowPatches> windowPatches{};
    std::size_t windowPatchCount = 0;

    bool holdsNothing() const noexcept
    {
        return !activeLoopChange && !globalChange && loopUpdates.empty() && removals.empty() && !replacement &&
               windowPatchCount == 0;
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
