// The records of the control-state pipeline: what writers queue
// (PendingControlState), what the audio thread works from
// (TargetControlState) and what any thread may read (PublishedControlState).
#pragma once

#include "GlobalSettings.h"
#include "LoopSettings.h"
#include "LoopSettingsPatch.h"
#include "VoiceHandle.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace vesk
{

/// Loop settings keyed by loop id. An ordered map: iteration (and so every
/// merge) runs in ascending loop-id order.
using LoopSettingsMap = std::map<VoiceHandle, LoopSettings>;

/// Queued edits keyed by loop id (one merged patch per loop).
using LoopPatchMap = std::map<VoiceHandle, LoopSettingsPatch>;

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
    LoopPatchMap loopUpdates;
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

/// When and what window was last applied to one loop, for the rate limit of
/// window moves. One per engine slot, so remembering never allocates.
struct WindowApplyRecord
{
    VoiceHandle loop = invalidVoiceHandle; ///< the loop the record belongs to, or none
    double timeSeconds = 0.0;
    AppliedWindow window;
};

/// Window-apply records indexed by the slot of the loop's voice handle.
class WindowApplyMemory
{
public:
    static constexpr std::size_t slots = maxLoopCount;

    /// The record of `loop`, or null when none was kept.
    const WindowApplyRecord* find(VoiceHandle loop) const noexcept
    {
        const std::size_t slot = voiceHandleSlot(loop);
        return slot < slots && records[slot].loop == loop ? &records[slot] : nullptr;
    }

    /// Keeps a record for `loop` (a loop of a slot past the table is not
    /// rate-limited).
    void remember(VoiceHandle loop, double timeSeconds, AppliedWindow window) noexcept
    {
        const std::size_t slot = voiceHandleSlot(loop);
        if (slot < slots)
            records[slot] = {loop, timeSeconds, window};
    }

    void forget(VoiceHandle loop) noexcept
    {
        const std::size_t slot = voiceHandleSlot(loop);
        if (slot < slots && records[slot].loop == loop)
            records[slot] = {};
    }

    void forgetAll() noexcept { records.fill({}); }

private:
    std::array<WindowApplyRecord, slots> records{};
};

/// The published record as the audio thread leaves it: loop settings in a
/// fixed table, so copying the target state into it never allocates.
struct PublishedControlStaging
{
    std::optional<VoiceHandle> activeLoop;
    GlobalSettings globals;
    std::array<std::pair<VoiceHandle, LoopSettings>, maxLoopCount> loops{};
    std::size_t loopCount = 0;
};

struct TargetControlState
{
    LoopSettingsMap loopSettings;               ///< latest targets, LFO output included
    GlobalSettings globalSettings;              ///< latest global target
    bool globalChanged = false;                 ///< ask the next block to apply globalSettings
    std::optional<VoiceHandle> activeLoop;
    bool hostBaselineValid = false;             ///< host-parameter sync baseline
    WindowApplyMemory windowApplies;            ///< rate limit of window moves
};

} // namespace vesk
