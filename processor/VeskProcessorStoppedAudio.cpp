// VeskProcessor: edits while no audio runs. Once blocks have run, the
// engine queues every other thread's commands and the control pipeline
// queues settings for the next block. When the host stops calling (a
// deactivated track, a stopped device) nothing would drain them: the tape
// buttons, jumps, script calls and strip edits would do nothing, fill the
// engine's ring and all fire at once when audio returns. So when no block
// has come for a while, the thread that queued applies the work itself,
// holding the audio-thread role under a suspension, as a block would.
#include "VeskProcessor.h"

#include "ScopedSuspend.h"

#include <chrono>

namespace vesk
{

bool VeskProcessor::audioHasStopped() const noexcept
{
    using namespace std::chrono;
    const std::thread::id audio = audioThreadId.load(std::memory_order_acquire);
    if (audio == std::thread::id{} || audio == std::this_thread::get_id())
        return false; // before the first block every thread applies directly
    // A while: 50 ms, or three blocks where the host's blocks are longer,
    // so that a host with long blocks is never interrupted between them.
    const auto threshold = std::max<steady_clock::duration::rep>(
        duration_cast<steady_clock::duration>(duration<double>(stoppedAudioSeconds)).count(),
        3 * lastBlockSpanTicks.load(std::memory_order_relaxed));
    const auto since = steady_clock::now().time_since_epoch().count() - lastBlockTicks.load(std::memory_order_relaxed);
    return since >= threshold;
}

void VeskProcessor::applyWhileAudioStopped()
{
    // Only the message thread (or, without a message manager, the caller
    // that stands in for it) changes the suspension and the engine's role.
    if (const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        messages != nullptr && !messages->isThisTheMessageThread())
        return;
    if (!engineReady || applyingWhileStopped || directScopes > 0 || !audioHasStopped())
        return;
    applyingWhileStopped = true;
    {
        ScopedSuspend suspend(*this);
        engine.applyQueuedCommands();
        pipeline.setControlUpdateActive(true);
        const bool changed = runControlSteps(0, configuredSampleRate, now());
        pipeline.setControlUpdateActive(false);
        if (changed)
            pipeline.markDirty();
        if (pipeline.isDirty())
            pipeline.publishControlState(true);
        engine.applyQueuedCommands();
    }
    applyingWhileStopped = false;
}

void VeskProcessor::onEngineCommandQueued(void* self) noexcept
{
    try
    {
        static_cast<VeskProcessor*>(self)->applyWhileAudioStopped();
    }
    catch (...)
    {
        // The command stays queued for the next block.
    }
}

} // namespace vesk
