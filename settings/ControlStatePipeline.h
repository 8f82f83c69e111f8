// ControlStatePipeline: the path of settings changes from any thread to the
// audio thread and back out. Writers queue into one PendingControlState
// under a spin lock; the audio thread takes the whole update once per block
// and merges it into the target state, then copies the target into a fixed
// staging record (no allocation); readers turn the latest staging record
// into an immutable PublishedControlState on their own thread, shared by
// every reader until the next publication.
#pragma once

#include "ControlState.h"
#include "SpinLock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace vesk
{

class ControlStatePipeline final
{
public:
    ControlStatePipeline();

    // Queueing (any thread; each holds the spin lock only to copy) ------------

    /// Queues every field of `settings` for `loop` (a whole record: a new
    /// loop, an import); window-move requests travel as the caller set them.
    void setLoopSettings(VoiceHandle loop, const LoopSettings& settings);

    /// Queues only the fields in which `after` differs from `before` (an
    /// edit of a copy): edits other writers queued meanwhile keep their
    /// fields. Nothing is queued when nothing changed.
    void editLoopSettings(VoiceHandle loop, const LoopSettings& before, const LoopSettings& after);

    /// Queues `patch` for `loop`, merged after any patch queued before it.
    void queueLoopPatch(VoiceHandle loop, const LoopSettingsPatch& patch);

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

    /// Called on the writer's thread after a loop patch, a global change or
    /// an active-loop change was queued (not inside the audio-thread steps):
    /// lets the owner apply it at once when no block is coming. Set while no
    /// other thread queues.
    void setQueueListener(std::function<void()> listener) { queueListener = std::move(listener); }

    /// Discards everything queued so far and queues a whole replacement.
    void replaceControlState(std::optional<VoiceHandle> activeLoop, const GlobalSettings& globals,
                             const LoopSettingsMap& loops);

    // Audio thread (or a thread that has suspended audio processing) ----------

    /// Takes the pending update in one step and merges it into the target
    /// state; `loopList` is the processor's current loop ids (an active-loop
    /// change naming a loop outside it selects no loop). Returns whether
    /// anything changed. Holds the spin lock only to move the record out.
    bool applyPendingControl(std::span<const VoiceHandle> loopList);

    /// Copies the target state into the staging record and clears the dirty
    /// flag; never allocates. Without `waitForReaders` (the audio thread) it
    /// gives up, returning false and staying dirty, when a reader is copying
    /// the staging record at that moment.
    bool publishControlState(bool waitForReaders = false);

    /// applyPendingControl, mark dirty if it changed anything, publish.
    /// Message thread with audio processing suspended.
    void applyAndPublish(std::span<const VoiceHandle> loopList);

    /// Marks the state dirty (something changed that readers should see).
    void markDirty() noexcept { publishDirty = true; }
    bool isDirty() const noexcept { return publishDirty; }

    /// Publishes when dirty and `nowSeconds` has reached the next publication
    /// time; then the next is 1/30 s later. Returns whether it published.
    /// Audio thread: never allocates or waits.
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

    // Reading (any thread but the audio thread: the first read after a
    // publication builds the shared record) -----------------------------------

    std::shared_ptr<const PublishedControlState> published() const;
    std::optional<VoiceHandle> publishedActiveLoop() const;
    GlobalSettings publishedGlobalSettings() const;
    std::optional<LoopSettings> publishedLoopSettings(VoiceHandle loop) const;

    /// The record-chain switch / record threshold as the next block will see
    /// them: the published value if present, else `rememberedValue`; then a
    /// pending replacement's and a pending global change's value override it
    /// if the lock can be taken without waiting. Any thread; never allocates.
    bool effectiveRecordChainEnabled(bool rememberedValue) const;
    double effectiveRecordThresholdDb(double rememberedValue) const;

private:
    template <typename T, typename Field>
    T effectivePendingGlobal(T value, Field field) const;

    /// Under pendingLock: a spare node for the audio thread's own inserts,
    /// or an empty one when the pool is dry.
    LoopSettingsMap::node_type takeSpareLoopNode() noexcept;

    /// Under pendingLock: returns a spent node to its pool (never frees).
    void recycle(LoopSettingsMap::node_type node) noexcept;
    void recycle(LoopPatchMap::node_type node) noexcept;
    void recycle(std::set<VoiceHandle>::node_type node) noexcept;
    void recycleAll(LoopSettingsMap& map) noexcept;

    void notifyQueued() const;

    std::function<void()> queueListener;
    mutable SpinLock pendingLock;
    PendingControlState pending;
    /// Spent nodes the audio thread hands back and writers reuse, so that
    /// queueing allocates only outside the lock and taking an update frees
    /// nothing. Keys in the pools are meaningless serial numbers.
    LoopSettingsMap spareLoopNodes;
    LoopPatchMap sparePatchNodes;
    std::set<VoiceHandle> spareRemovalNodes;
    std::uint64_t spareSerial = 0;
    /// Settings nodes kept for the audio thread's own inserts (one per
    /// possible loop); more than `maximumSpareLoopNodes` are freed by the
    /// next replacement.
    static constexpr std::size_t reservedSpareLoopNodes = maxLoopCount;
    static constexpr std::size_t maximumSpareLoopNodes = 4 * maxLoopCount;
    TargetControlState targetState;

    mutable SpinLock stagingLock; ///< guards `staging`: held for one copy, never waited for by the audio thread
    PublishedControlStaging staging;
    std::atomic<std::uint64_t> stagingSerial{0};
    /// The staging record's record-chain switch and threshold (-1: none;
    /// NaN: none), for readers that must not build a record.
    std::atomic<int> stagedRecordChain{-1};
    std::atomic<double> stagedRecordThresholdDb{0.0};
    std::atomic<bool> stagedRecordThresholdSet{false};

    mutable std::mutex materializeMutex; ///< one reader builds the shared record at a time
    mutable SpinLock currentLock; ///< guards `current` and `currentSerial`: a pointer copy or swap only
    mutable std::shared_ptr<const PublishedControlState> current;
    mutable std::uint64_t currentSerial = 0;
    std::atomic<bool> controlUpdateActive{false};
    std::atomic<std::thread::id> controlStepsThread{};
    bool publishDirty = true;
    double nextPublishTime = 0.0;
};

} // namespace vesk
