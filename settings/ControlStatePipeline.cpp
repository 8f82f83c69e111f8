/*
 * Carries control settings from writer threads to the control step and on to readers. Writers
 * merge edits into one pending record under pendingLock. applyPendingControl swaps that record out
 * and folds it into the target state in a fixed order, and publishControlState copies the target
 * into a fixed staging table from which published() builds a shared, immutable record for readers.
 * Map and set nodes circulate between the pending maps, the target map and spare pools, so the
 * control step neither allocates nor frees. Calls made inside control steps, on the thread
 * setControlUpdateActive marked, change the target state directly instead of queueing.
 */
#include "ControlStatePipeline.h"

#include <algorithm>
#include <mutex>

namespace vesk
{

ControlStatePipeline::ControlStatePipeline() : current(std::make_shared<const PublishedControlState>())
{
    // The audio thread's own inserts (a loop the grid reaches before its
    // first settings arrive) come from this reserve.
    for (std::size_t i = 0; i < reservedSpareLoopNodes; ++i)
    {
        LoopSettingsMap one;
        // Any key works here; recycle rekeys the node with a fresh serial.
        one.emplace(i, LoopSettings{});
        recycle(one.extract(one.begin()));
    }
}

void ControlStatePipeline::setControlUpdateActive(bool active) noexcept
{
    // The thread id is set before the flag goes up and cleared only after it goes down, so
    // isInsideControlSteps never pairs a raised flag with an empty id.
    if (active)
        controlStepsThread.store(std::this_thread::get_id());
    controlUpdateActive.store(active);
    if (!active)
        controlStepsThread.store(std::thread::id{});
}

bool ControlStatePipeline::isInsideControlSteps() const noexcept
{
    return controlUpdateActive.load() && controlStepsThread.load() == std::this_thread::get_id();
}

namespace
{

/// A map node made outside any lock (this allocates).
LoopPatchMap::node_type makePatchNode(VoiceHandle loop, const LoopSettingsPatch& patch)
{
    LoopPatchMap one;
    one.emplace(loop, patch);
    return one.extract(one.begin());
}

std::set<VoiceHandle>::node_type makeRemovalNode(VoiceHandle loop)
{
    std::set<VoiceHandle> one;
    one.insert(loop);
    return one.extract(one.begin());
}

} // namespace

LoopSettingsMap::node_type ControlStatePipeline::takeSpareLoopNode() noexcept
{
    if (spareLoopNodes.empty())
        return {};
    return spareLoopNodes.extract(spareLoopNodes.begin());
}

void ControlStatePipeline::recycle(LoopSettingsMap::node_type node) noexcept
{
    // The pools are keyed containers, and inserting a node whose key is already present would fail
    // and free the node; a rising serial keeps every key distinct.
    node.key() = ++spareSerial; // pool keys only need to differ
    spareLoopNodes.insert(std::move(node));
}

void ControlStatePipeline::recycle(LoopPatchMap::node_type node) noexcept
{
    node.key() = ++spareSerial;
    sparePatchNodes.insert(std::move(node));
}

void ControlStatePipeline::recycle(std::set<VoiceHandle>::node_type node) noexcept
{
    node.value() = ++spareSerial;
    spareRemovalNodes.insert(std::move(node));
}

void ControlStatePipeline::recycleAll(LoopSettingsMap& map) noexcept
{
    while (!map.empty())
        recycle(map.extract(map.begin()));
}

void ControlStatePipeline::setLoopSettings(VoiceHandle loop, const LoopSettings& settings)
{
    queueLoopPatch(loop, LoopSettingsPatch::whole(settings));
}

void ControlStatePipeline::editLoopSettings(VoiceHandle loop, const LoopSettings& before, const LoopSettings& after)
{
    // An edit that changes nothing queues nothing and wakes no listener.
    const LoopSettingsPatch patch = LoopSettingsPatch::between(before, after);
    if (!patch.empty())
        queueLoopPatch(loop, patch);
}

void ControlStatePipeline::queueLoopPatch(VoiceHandle loop, const LoopSettingsPatch& patch)
{
    // Nodes come from the pool the audio thread refills, or are made before
    // the lock is taken: nothing allocates while the lock is held.
    LoopPatchMap::node_type node;
    // At most two passes: the first finds a queued patch to merge into or takes a spare node;
    // otherwise a node is built outside the lock and the second pass inserts it.
    for (;;)
    {
        {
            std::lock_guard guard(pendingLock);
            if (auto queued = pending.loopUpdates.find(loop); queued != pending.loopUpdates.end())
            {
                // Merging keeps one patch per loop, so repeated edits to the same loop take no
                // extra node.
                queued->second.merge(patch);
                break;
            }
            if (node.empty() && !sparePatchNodes.empty())
                node = sparePatchNodes.extract(sparePatchNodes.begin());
            if (!node.empty())
            {
                node.key() = loop;
                node.mapped() = patch;
                pending.loopUpdates.insert(std::move(node));
                break;
            }
        }
        node = makePatchNode(loop, patch);
    }
    // A node made but not needed (another writer queued the loop meanwhile)
    // is freed here, outside the lock.
    notifyQueued();
}

void ControlStatePipeline::notifyQueued() const
{
    // Changes made from inside the control steps do not call the listener; they are already being
    // applied by the step that made them.
    if (queueListener && !isInsideControlSteps())
        queueListener();
}

void ControlStatePipeline::setInitialLoopSettings(VoiceHandle loop, LoopSettings settings)
{
    // The record is stored as unchanged, so setting a loop's initial values does not by itself
    // mark the loop as edited for the control step.
    settings.changed = false;
    if (isInsideControlSteps())
    {
        // Inside the control step, the target map is written directly; a new loop takes a reserved
        // node.
        if (auto found = targetState.loopSettings.find(loop); found != targetState.loopSettings.end())
        {
            found->second = settings;
            return;
        }
        LoopSettingsMap::node_type node;
        {
            std::lock_guard guard(pendingLock);
            node = takeSpareLoopNode();
        }
        if (node.empty())
            return; // the reserve is spent (cannot happen with 16 loops): never allocate here
        node.key() = loop;
        node.mapped() = settings;
        targetState.loopSettings.insert(std::move(node));
        return;
    }
    setLoopSettings(loop, settings);
}

void ControlStatePipeline::setGlobalSettings(const GlobalSettings& settings)
{
    {
        std::lock_guard guard(pendingLock);
        // Only the latest global settings are kept; an earlier queued change is overwritten.
        pending.globalChange = settings;
    }
    notifyQueued();
}

void ControlStatePipeline::setActiveLoop(std::optional<VoiceHandle> loop)
{
    {
        std::lock_guard guard(pendingLock);
        // The last call wins, and an empty value queues a clear of the active loop.
        pending.activeLoopChange = loop;
    }
    notifyQueued();
}

void ControlStatePipeline::removeLoopSettings(VoiceHandle loop)
{
    if (isInsideControlSteps())
    {
        if (auto found = targetState.loopSettings.find(loop); found != targetState.loopSettings.end())
        {
            // The node goes back to the writers' pool under pendingLock, because writers take from
            // that pool.
            auto node = targetState.loopSettings.extract(found);
            std::lock_guard guard(pendingLock);
            recycle(std::move(node));
        }
        targetState.windowApplies.forget(loop);
        if (targetState.activeLoop == loop)
        {
            targetState.activeLoop.reset();
            targetState.hostBaselineValid = false;
        }
        return;
    }
    std::set<VoiceHandle>::node_type node;
    for (;;)
    {
        {
            std::lock_guard guard(pendingLock);
            if (node.empty() && !spareRemovalNodes.empty())
                node = spareRemovalNodes.extract(spareRemovalNodes.begin());
            // A node is needed only when the loop is not yet queued for removal; a node that turns
            // out unused goes back to the pool.
            if (!node.empty() || pending.removals.count(loop) > 0)
            {
                // Every queued value for the loop is dropped: its entry in a queued replacement,
                // its queued patch, and a queued selection of it. Its window patch can stay,
                // because removals run before window patches and patches skip missing loops.
                if (pending.replacement)
                {
                    if (auto queued = pending.replacement->loops.find(loop); queued != pending.replacement->loops.end())
                        recycle(pending.replacement->loops.extract(queued));
                    if (pending.replacement->activeLoop == loop)
                        pending.replacement->activeLoop.reset();
                }
                if (auto queued = pending.loopUpdates.find(loop); queued != pending.loopUpdates.end())
                    recycle(pending.loopUpdates.extract(queued));
                if (pending.removals.count(loop) == 0)
                {
                    node.value() = loop;
                    pending.removals.insert(std::move(node));
                }
                else if (!node.empty())
                {
                    recycle(std::move(node));
                }
                if (pending.activeLoopChange && *pending.activeLoopChange == loop)
                    pending.activeLoopChange = std::optional<VoiceHandle>{};
                return;
            }
        }
        node = makeRemovalNode(loop);
    }
}

void ControlStatePipeline::setLoopWindow(VoiceHandle loop, double startSeconds, double lengthSeconds)
{
    std::lock_guard guard(pendingLock);
    if (auto queued = pending.loopUpdates.find(loop); queued != pending.loopUpdates.end())
    {
        // Only fields the queued patch already sets are rewritten, so applying that patch cannot
        // move the loop back to an older window.
        if (queued->second.touches(&LoopSettings::loopStartSeconds))
            queued->second.values.loopStartSeconds = startSeconds;
        if (queued->second.touches(&LoopSettings::loopLengthSeconds))
            queued->second.values.loopLengthSeconds = lengthSeconds;
    }
    if (pending.replacement)
        if (auto queued = pending.replacement->loops.find(loop); queued != pending.replacement->loops.end())
        {
            queued->second.loopStartSeconds = startSeconds;
            queued->second.loopLengthSeconds = lengthSeconds;
        }
    auto& patches = pending.windowPatches;
    for (std::size_t i = 0; i < pending.windowPatchCount; ++i)
    {
        if (patches[i].loop == loop)
        {
            patches[i] = {loop, startSeconds, lengthSeconds};
            return;
        }
    }
    // Example: with all 16 slots taken by other loops, slots 1 to 15 move down to 0 to 14, the
    // count drops to 15, and the new patch takes slot 15.
    if (pending.windowPatchCount == patches.size())
    {
        // Full (more loops than exist): the oldest patch is the stalest.
        std::move(patches.begin() + 1, patches.end(), patches.begin());
        --pending.windowPatchCount;
    }
    patches[pending.windowPatchCount++] = {loop, startSeconds, lengthSeconds};
}

void ControlStatePipeline::replaceControlState(std::optional<VoiceHandle> activeLoop, const GlobalSettings& globals,
                                               const LoopSettingsMap& loops)
{
    // Built (allocated) before the lock; what it replaces, and spare nodes
    // past the pool's bound, are freed after.
    PendingControlState next;
    next.replacement = ControlReplacement{activeLoop, globals, loops};
    LoopSettingsMap surplus;
    std::lock_guard guard(pendingLock);
    // Every change queued earlier is discarded with the old pending record. Members are destroyed
    // in reverse order, so the guard unlocks first and next and surplus are freed outside the
    // lock.
    std::swap(pending, next);
    while (spareLoopNodes.size() > maximumSpareLoopNodes)
        surplus.insert(spareLoopNodes.extract(spareLoopNodes.begin()));
}

bool ControlStatePipeline::applyPendingControl(std::span<const VoiceHandle> loopList)
{
    PendingControlState update;
    {
        std::lock_guard guard(pendingLock);
        // An empty queue returns false without touching the target state.
        if (pending.holdsNothing())
            return false;
        // The whole record is swapped out under the lock, so writers queue into an empty record
        // while this step works without the lock.
        std::swap(update, pending);
    }

    // Nodes leave this function through the target maps or back to the
    // writers' pools, never to the allocator: on the audio thread this step
    // frees nothing.
    bool changed = false;
    TargetControlState& t = targetState;
    LoopSettingsMap spentLoops;
    std::set<VoiceHandle> spentRemovals;

    if (update.replacement)
    {
        // After the swap, the replacement map holds the old targets. They move into spentLoops and
        // are recycled later instead of being freed here.
        std::swap(t.loopSettings, update.replacement->loops);
        spentLoops.merge(update.replacement->loops);
        for (auto& [id, settings] : t.loopSettings)
            settings.changed = true;
        t.globalSettings = update.replacement->globals;
        t.globalChanged = true;
        t.activeLoop = update.replacement->activeLoop;
        t.hostBaselineValid = false;
        t.windowApplies.forgetAll();
        changed = true;
    }

    // Removals run after a replacement and before patches, so a patch queued after a removal
    // rebuilds the loop from default settings.
    while (!update.removals.empty()) // a std::set: ascending
    {
        auto removal = update.removals.extract(update.removals.begin());
        const VoiceHandle id = removal.value();
        if (auto found = t.loopSettings.find(id); found != t.loopSettings.end())
        {
            auto node = t.loopSettings.extract(found);
            node.key() = invalidVoiceHandle - spentLoops.size() - 1; // distinct keys for the merge below
            spentLoops.insert(std::move(node));
            changed = true;
        }
        t.windowApplies.forget(id);
        if (t.activeLoop == id)
        {
            t.activeLoop.reset();
            t.hostBaselineValid = false;
            changed = true;
        }
        spentRemovals.insert(std::move(removal));
    }

    LoopPatchMap spentPatches;
    std::size_t spentPatchCount = 0;
    while (!update.loopUpdates.empty()) // a std::map: ascending, so edits merge in loop order
    {
        auto node = update.loopUpdates.extract(update.loopUpdates.begin());
        auto found = t.loopSettings.find(node.key());
        if (found == t.loopSettings.end())
        {
            // A loop with no record yet: a reserved node, never the allocator.
            LoopSettingsMap::node_type fresh;
            {
                std::lock_guard guard(pendingLock);
                fresh = takeSpareLoopNode();
            }
            if (!fresh.empty())
            {
                fresh.key() = node.key();
                fresh.mapped() = LoopSettings{};
                // If the reserve is empty, the patch is dropped for this loop, and its node is
                // still recycled.
                found = t.loopSettings.insert(std::move(fresh)).position;
            }
        }
        if (found != t.loopSettings.end())
        {
            node.mapped().applyTo(found->second);
            found->second.changed = true;
            changed = true;
        }
        node.key() = ++spentPatchCount; // distinct keys for the pool
        spentPatches.insert(std::move(node));
    }

    // Window patches run after loop patches and do not create loops, so a trim window overrides
    // any queued window for a loop that still exists.
    for (std::size_t i = 0; i < update.windowPatchCount; ++i)
    {
        const WindowPatch& patch = update.windowPatches[i];
        if (auto found = t.loopSettings.find(patch.loop); found != t.loopSettings.end())
        {
            found->second.loopStartSeconds = patch.startSeconds;
            found->second.loopLengthSeconds = patch.lengthSeconds;
            changed = true;
        }
    }

    if (update.globalChange)
    {
        t.globalSettings = *update.globalChange;
        t.globalChanged = true;
        changed = true;
    }

    if (update.activeLoopChange)
    {
        std::optional<VoiceHandle> next = *update.activeLoopChange;
        // A selected loop that is not in loopList clears the active loop; for example, selecting
        // loop 7 while loopList is {1, 2} leaves no active loop.
        if (next && std::find(loopList.begin(), loopList.end(), *next) == loopList.end())
            next.reset();
        if (next != t.activeLoop)
        {
            t.activeLoop = next;
            t.hostBaselineValid = false;
            changed = true;
        }
    }

    // All spent nodes go back to the pools under one lock, rekeyed by recycle.
    if (!spentLoops.empty() || !spentRemovals.empty() || !spentPatches.empty())
    {
        std::lock_guard guard(pendingLock);
        recycleAll(spentLoops);
        while (!spentPatches.empty())
            recycle(spentPatches.extract(spentPatches.begin()));
        while (!spentRemovals.empty())
            recycle(spentRemovals.extract(spentRemovals.begin()));
    }
    return changed;
}

bool ControlStatePipeline::publishControlState(bool waitForReaders)
{
    // A control step that must not block returns false when a reader holds the staging lock, and
    // the state stays due for the next try.
    if (waitForReaders)
        stagingLock.lock();
    else if (!stagingLock.tryLock())
        return false;
    staging.activeLoop = targetState.activeLoop;
    staging.globals = targetState.globalSettings;
    std::size_t count = 0;
    for (const auto& [loop, settings] : targetState.loopSettings)
    {
        // At most the staging table's size of loops is copied, lowest loop ids first; any beyond
        // that are left out of the published record.
        if (count == staging.loops.size())
            break;
        staging.loops[count].first = loop;
        staging.loops[count].second = settings;
        ++count;
    }
    staging.loopCount = count;
    const auto& g = targetState.globalSettings;
    // The record-chain flag is encoded as -1 (unset), 0 (off) or 1 (on) so that readers can read
    // it without the lock.
    stagedRecordChain.store(g.recordChainEnabled ? (*g.recordChainEnabled ? 1 : 0) : -1);
    stagedRecordThresholdDb.store(g.recordThresholdDb.value_or(0.0));
    stagedRecordThresholdSet.store(g.recordThresholdDb.has_value());
    // Bumping the serial tells published() that its shared record is stale.
    stagingSerial.fetch_add(1, std::memory_order_release);
    stagingLock.unlock();
    publishDirty = false;
    return true;
}

void ControlStatePipeline::applyAndPublish(std::span<const VoiceHandle> loopList)
{
    if (applyPendingControl(loopList))
        publishDirty = true;
    publishControlState(true);
}

bool ControlStatePipeline::publishIfDue(double nowSeconds)
{
    if (!publishDirty || nowSeconds < nextPublishTime)
        return false;
    if (!publishControlState())
        return false;
    // Publications are at most 30 per second: a publish at 1.000 s sets the next time to about
    // 1.033 s, so a call at 1.020 s returns false and leaves the state dirty. A failed tryLock
    // also leaves the time unchanged, so the next call tries again.
    nextPublishTime = nowSeconds + 1.0 / 30.0;
    return true;
}

std::shared_ptr<const PublishedControlState> ControlStatePipeline::published() const
{
    {
        std::lock_guard guard(currentLock);
        // When the serial has not moved, every reader shares the same record and nothing is built.
        if (currentSerial == stagingSerial.load(std::memory_order_acquire))
            return current;
    }
    // A publication since the last read: one reader builds the shared record
    // (allocating here, never on the audio thread), copying the staging
    // record first so the staging lock is held for one copy only.
    const std::lock_guard building(materializeMutex);
    {
        std::lock_guard guard(currentLock);
        // This checks again after taking the builder mutex: another reader may have built the
        // record while this one waited.
        if (currentSerial == stagingSerial.load(std::memory_order_acquire))
            return current;
    }
    auto copy = std::make_unique<PublishedControlStaging>();
    std::uint64_t serial = 0;
    {
        std::lock_guard guard(stagingLock);
        *copy = staging;
        serial = stagingSerial.load(std::memory_order_acquire);
    }
    auto fresh = std::make_shared<PublishedControlState>();
    fresh->activeLoop = copy->activeLoop;
    fresh->globals = copy->globals;
    for (std::size_t i = 0; i < copy->loopCount; ++i)
        fresh->loops.emplace(copy->loops[i].first, copy->loops[i].second);
    std::shared_ptr<const PublishedControlState> result = std::move(fresh);
    {
        std::lock_guard guard(currentLock);
        // The new record becomes current. The serial stored is the one read with the copy, so a
        // publication during the build shows up as stale on the next read.
        current.swap(result);
        currentSerial = serial;
        result = current;
    }
    return result;
}

std::optional<VoiceHandle> ControlStatePipeline::publishedActiveLoop() const
{
    return published()->activeLoop;
}

GlobalSettings ControlStatePipeline::publishedGlobalSettings() const
{
    return published()->globals;
}

std::optional<LoopSettings> ControlStatePipeline::publishedLoopSettings(VoiceHandle loop) const
{
    const auto state = published();
    const auto found = state->loops.find(loop);
    if (found == state->loops.end())
        return std::nullopt;
    return found->second;
}

template <typename T, typename Field>
T ControlStatePipeline::effectivePendingGlobal(T value, Field field) const
{
    // tryLock never waits: while a writer holds the lock, the value passed in is returned
    // unchanged.
    if (pendingLock.tryLock())
    {
        if (pending.replacement && (pending.replacement->globals.*field))
            value = *(pending.replacement->globals.*field);
        // A queued global change is checked after the replacement, because applyPendingControl
        // also applies it after the replacement's globals.
        if (pending.globalChange && ((*pending.globalChange).*field))
            value = *((*pending.globalChange).*field);
        pendingLock.unlock();
    }
    return value;
}

bool ControlStatePipeline::effectiveRecordChainEnabled(bool rememberedValue) const
{
    const int staged = stagedRecordChain.load();
    // An unset staged flag (-1) falls back to the caller's remembered value before any pending
    // override.
    return effectivePendingGlobal(staged < 0 ? rememberedValue : staged == 1, &GlobalSettings::recordChainEnabled);
}

double ControlStatePipeline::effectiveRecordThresholdDb(double rememberedValue) const
{
    // The threshold flag is read first; when no threshold is staged, the remembered value stands.
    const double staged = stagedRecordThresholdSet.load() ? stagedRecordThresholdDb.load() : rememberedValue;
    return effectivePendingGlobal(staged, &GlobalSettings::recordThresholdDb);
}

} // namespace vesk
