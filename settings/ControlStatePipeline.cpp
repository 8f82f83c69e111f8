#include "ControlStatePipeline.h"

#include <algorithm>
#include <mutex>

namespace vesk
{

ControlStatePipeline::ControlStatePipeline() : current(std::make_shared<const PublishedControlState>()) {}

void ControlStatePipeline::setControlUpdateActive(bool active) noexcept
{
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
LoopSettingsMap::node_type makeLoopNode(VoiceHandle loop, const LoopSettings& settings)
{
    LoopSettingsMap one;
    one.emplace(loop, settings);
    return one.extract(one.begin());
}

std::set<VoiceHandle>::node_type makeRemovalNode(VoiceHandle loop)
{
    std::set<VoiceHandle> one;
    one.insert(loop);
    return one.extract(one.begin());
}

} // namespace

void ControlStatePipeline::recycle(LoopSettingsMap::node_type node) noexcept
{
    node.key() = ++spareSerial; // pool keys only need to differ
    spareLoopNodes.insert(std::move(node));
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
    // Nodes come from the pool the audio thread refills, or are made before
    // the lock is taken: nothing allocates while the lock is held.
    LoopSettingsMap::node_type node;
    for (;;)
    {
        {
            std::lock_guard guard(pendingLock);
            if (auto queued = pending.loopUpdates.find(loop); queued != pending.loopUpdates.end())
            {
                queued->second = settings;
                break;
            }
            if (node.empty() && !spareLoopNodes.empty())
                node = spareLoopNodes.extract(spareLoopNodes.begin());
            if (!node.empty())
            {
                node.key() = loop;
                node.mapped() = settings;
                pending.loopUpdates.insert(std::move(node));
                break;
            }
        }
        node = makeLoopNode(loop, settings);
    }
    // A node made but not needed (another writer queued the loop meanwhile)
    // is freed here, outside the lock.
}

void ControlStatePipeline::setInitialLoopSettings(VoiceHandle loop, LoopSettings settings)
{
    settings.changed = false;
    if (isInsideControlSteps())
    {
        targetState.loopSettings.insert_or_assign(loop, settings);
        return;
    }
    setLoopSettings(loop, settings);
}

void ControlStatePipeline::setGlobalSettings(const GlobalSettings& settings)
{
    std::lock_guard guard(pendingLock);
    pending.globalChange = settings;
}

void ControlStatePipeline::setActiveLoop(std::optional<VoiceHandle> loop)
{
    std::lock_guard guard(pendingLock);
    pending.activeLoopChange = loop;
}

void ControlStatePipeline::removeLoopSettings(VoiceHandle loop)
{
    if (isInsideControlSteps())
    {
        targetState.loopSettings.erase(loop);
        targetState.lastWindowApplyTime.erase(loop);
        targetState.lastAppliedWindow.erase(loop);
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
            if (!node.empty() || pending.removals.count(loop) > 0)
            {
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
        queued->second.loopStartSeconds = startSeconds;
        queued->second.loopLengthSeconds = lengthSeconds;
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
    // Built (allocated) before the lock; what it replaces is freed after.
    PendingControlState next;
    next.replacement = ControlReplacement{activeLoop, globals, loops};
    std::lock_guard guard(pendingLock);
    std::swap(pending, next);
}

bool ControlStatePipeline::applyPendingControl(std::span<const VoiceHandle> loopList)
{
    PendingControlState update;
    {
        std::lock_guard guard(pendingLock);
        if (pending.holdsNothing())
            return false;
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
        std::swap(t.loopSettings, update.replacement->loops);
        spentLoops.merge(update.replacement->loops);
        for (auto& [id, settings] : t.loopSettings)
            settings.changed = true;
        t.globalSettings = update.replacement->globals;
        t.globalChanged = true;
        t.activeLoop = update.replacement->activeLoop;
        t.hostBaselineValid = false;
        t.lastWindowApplyTime.clear();
        t.lastAppliedWindow.clear();
        changed = true;
    }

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
        t.lastWindowApplyTime.erase(id);
        t.lastAppliedWindow.erase(id);
        if (t.activeLoop == id)
        {
            t.activeLoop.reset();
            t.hostBaselineValid = false;
            changed = true;
        }
        spentRemovals.insert(std::move(removal));
    }

    while (!update.loopUpdates.empty()) // a std::map: ascending
    {
        auto node = update.loopUpdates.extract(update.loopUpdates.begin());
        node.mapped().changed = true;
        if (auto found = t.loopSettings.find(node.key()); found != t.loopSettings.end())
        {
            found->second = node.mapped();
            node.key() = invalidVoiceHandle - spentLoops.size() - 1;
            spentLoops.insert(std::move(node));
        }
        else
        {
            t.loopSettings.insert(std::move(node));
        }
        changed = true;
    }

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
        if (next && std::find(loopList.begin(), loopList.end(), *next) == loopList.end())
            next.reset();
        if (next != t.activeLoop)
        {
            t.activeLoop = next;
            t.hostBaselineValid = false;
            changed = true;
        }
    }

    if (!spentLoops.empty() || !spentRemovals.empty())
    {
        std::lock_guard guard(pendingLock);
        recycleAll(spentLoops);
        while (!spentRemovals.empty())
            recycle(spentRemovals.extract(spentRemovals.begin()));
    }
    return changed;
}

void ControlStatePipeline::publishControlState()
{
    auto next = std::make_shared<const PublishedControlState>(
        PublishedControlState{targetState.activeLoop, targetState.globalSettings, targetState.loopSettings});
    {
        std::lock_guard guard(currentLock);
        current.swap(next);
    }
    // `next` now holds the old record: it is released here, outside the lock.
    publishDirty = false;
}

void ControlStatePipeline::applyAndPublish(std::span<const VoiceHandle> loopList)
{
    if (applyPendingControl(loopList))
        publishDirty = true;
    publishControlState();
}

bool ControlStatePipeline::publishIfDue(double nowSeconds)
{
    if (!publishDirty || nowSeconds < nextPublishTime)
        return false;
    publishControlState();
    nextPublishTime = nowSeconds + 1.0 / 30.0;
    return true;
}

std::shared_ptr<const PublishedControlState> ControlStatePipeline::published() const
{
    std::lock_guard guard(currentLock);
    return current;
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
T ControlStatePipeline::effectiveGlobal(T rememberedValue, Field field) const
{
    const auto state = published();
    T value = (state->globals.*field).value_or(rememberedValue);
    if (pendingLock.tryLock())
    {
        if (pending.replacement && (pending.replacement->globals.*field))
            value = *(pending.replacement->globals.*field);
        if (pending.globalChange && ((*pending.globalChange).*field))
            value = *((*pending.globalChange).*field);
        pendingLock.unlock();
    }
    return value;
}

bool ControlStatePipeline::effectiveRecordChainEnabled(bool rememberedValue) const
{
    return effectiveGlobal(rememberedValue, &GlobalSettings::recordChainEnabled);
}

double ControlStatePipeline::effectiveRecordThresholdDb(double rememberedValue) const
{
    return effectiveGlobal(rememberedValue, &GlobalSettings::recordThresholdDb);
}

} // namespace vesk
