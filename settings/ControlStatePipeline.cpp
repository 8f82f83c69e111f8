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

void ControlStatePipeline::setLoopSettings(VoiceHandle loop, const LoopSettings& settings)
{
    std::lock_guard guard(pendingLock);
    pending.loopUpdates.insert_or_assign(loop, settings);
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
    std::lock_guard guard(pendingLock);
    if (pending.replacement)
    {
        pending.replacement->loops.erase(loop);
        if (pending.replacement->activeLoop == loop)
            pending.replacement->activeLoop.reset();
    }
    pending.loopUpdates.erase(loop);
    pending.removals.insert(loop);
    if (pending.activeLoopChange && *pending.activeLoopChange == loop)
        pending.activeLoopChange = std::optional<VoiceHandle>{};
}

void ControlStatePipeline::replaceControlState(std::optional<VoiceHandle> activeLoop, const GlobalSettings& globals,
                                               const LoopSettingsMap& loops)
{
    std::lock_guard guard(pendingLock);
    pending = PendingControlState{};
    pending.replacement = ControlReplacement{activeLoop, globals, loops};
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

    bool changed = false;
    TargetControlState& t = targetState;

    if (update.replacement)
    {
        t.loopSettings = std::move(update.replacement->loops);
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

    for (VoiceHandle id : update.removals) // a std::set: ascending
    {
        if (t.loopSettings.erase(id) > 0)
            changed = true;
        t.lastWindowApplyTime.erase(id);
        t.lastAppliedWindow.erase(id);
        if (t.activeLoop == id)
        {
            t.activeLoop.reset();
            t.hostBaselineValid = false;
            changed = true;
        }
    }

    for (auto& [id, settings] : update.loopUpdates) // a std::map: ascending
    {
        settings.changed = true;
        t.loopSettings.insert_or_assign(id, settings);
        changed = true;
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
