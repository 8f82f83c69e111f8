// ControlStatePipeline: the path of settings changes from any thread to the
// audio thread and back out. Writers queue into one PendingControlState
// under a spin lock; the audio thread takes the whole update once per block
// and merges it into the target state; an immutable PublishedControlState
// copy is swapped in for lock-free readers.
#pragma once

#include "ControlState.h"
#include "SpinLock.h"

#include <atomic>
#include <memory>
#include <span>
#include <thread>

namespace vesk
{

class ControlStatePipeline final
{
public:
    ControlStatePipeline();

    // Queueing (any thread; each holds the spin lock only to copy) ------------

    /// Queues `settings` as the loop update of `loop` (a later update of the
    /// same loop replaces it). Flags travel as the caller set them.
    void setLoopSettings(VoiceHandle loop, const LoopSettings& settings);

    /// The variant for a new loop's initial settings and grid-created entries:
    /// clears the changed flag, and inside the audio-thread steps writes
    /// straight into the target state instead of queueing.
    void setInitialLoopSettings(VoiceHandle loop, LoopSettings settings);

    /// Sets the pending global change (replacing an earlier one).
    void setGlobalSettings(const GlobalSettings& settings);

    /// Sets the pending active-loop change (none clears the active loop).
    void setActiveLoop(std::optional<VoiceHandle> loop);

    /// Drops a loop's settings: immediately inside the audio-thread steps,
    /// else by queueing a removal that also cancels queued updates for it.
    void removeLoopSettings(VoiceHandle loop);

    /// Records that the engine's window of `loop` is now [start, start +
    /// length) (a first-pass trim moved it directly): the loop's settings,
    /// queued or target, take the window without a window-move request, so
    /// published settings and saved state show what the engine plays. Any
    /// thread; never allocates.
    void setLoopWindow(VoiceHandle loop, double startSeconds, double lengthSeconds);

    /// Discards everything queued so far and queues a whole replacement.
    void replaceControlState(std::optional<VoiceHandle> activeLoop, const GlobalSettings& globals,
                             const LoopSettingsMap& loops);

    // Audio thread (or a thread that has suspended audio processing) ----------

    /// Takes the pending update in one step and merges it into the target
    /// state; `loopList` is the processor's current loop ids (an active-loop
    /// change naming a loop outside it selects no loop). Returns whether
    /// anything changed. Holds the spin lock only to move the record out.
    bool applyPendingControl(std::span<const VoiceHandle> loopList);

    /// Copies the target state into a new published record and swaps it in;
    /// clears the dirty flag. Allocates: at most 30 times a second on the
    /// audio thread (see publishIfDue).
    void publishControlState();

    /// applyPendingControl, mark dirty if it changed anything, publish.
    /// Message thread with audio processing suspended.
    void applyAndPublish(std::span<const VoiceHandle> loopList);

    /// Marks the state dirty (something changed that readers should see).
    void markDirty() noexcept { publishDirty = true; }
    bool isDirty() const noexcept { return publishDirty; }

    /// Publishes when dirty and `nowSeconds` has reached the next publication
    /// time; then the next is 1/30 s later. Returns whether it published.
    /// Audio thread.
    bool publishIfDue(double nowSeconds);

    /// Brackets the audio thread's per-block control steps. Only calls made
    /// on the thread that opened the bracket count as "inside the steps": a
    /// grid or message-thread call arriving meanwhile still queues, so it
    /// never touches the target state under the audio thread's feet.
    void setControlUpdateActive(bool active) noexcept;
    bool isInsideControlSteps() const noexcept;

    /// The target state. Audio thread, or a thread that suspended processing.
    TargetControlState& target() noexcept { return targetState; }
    const TargetControlState& target() const noexcept { return targetState; }

    // Reading (any thread; lock-free apart from the shared-pointer swap) ------

    std::shared_ptr<const PublishedControlState> published() const;
    std::optional<VoiceHandle> publishedActiveLoop() const;
    GlobalSettings publishedGlobalSettings() const;
    std::optional<LoopSettings> publishedLoopSettings(VoiceHandle loop) const;

    /// The record-chain switch / record threshold as the next block will see
    /// them: the published value if present, else `rememberedValue`; then a
    /// pending replacement's and a pending global change's value override it
    /// if the lock can be taken without waiting.
    bool effectiveRecordChainEnabled(bool rememberedValue) const;
    double effectiveRecordThresholdDb(double rememberedValue) const;

private:
    template <typename T, typename Field>
    T effectiveGlobal(T rememberedValue, Field field) const;

    /// Under pendingLock: returns a spent node to its pool (never frees).
    void recycle(LoopSettingsMap::node_type node) noexcept;
    void recycle(std::set<VoiceHandle>::node_type node) noexcept;
    void recycleAll(LoopSettingsMap& map) noexcept;

    mutable SpinLock pendingLock;
    PendingControlState pending;
    /// Spent nodes the audio thread hands back and writers reuse, so that
    /// queueing allocates only outside the lock and taking an update frees
    /// nothing. Keys in the pools are meaningless serial numbers.
    LoopSettingsMap spareLoopNodes;
    std::set<VoiceHandle> spareRemovalNodes;
    std::uint64_t spareSerial = 0;
    TargetControlState targetState;
    mutable SpinLock currentLock; ///< guards `current`: held for a pointer copy or swap only
    std::shared_ptr<const PublishedControlState> current;
    std::atomic<bool> controlUpdateActive{false};
    std::atomic<std::thread::id> controlStepsThread{};
    bool publishDirty = true;
    double nextPublishTime = 0.0;
};

} // namespace vesk
