// Suspends the processor's audio callback for the scope of a structural
// change (creating, deleting, importing, restoring loops). The framework's
// suspend call takes the callback lock, so no block runs meanwhile. For the
// same scope this thread drives the engine directly: once audio has run on
// another thread the engine would queue this thread's calls in its command
// ring, which no block drains while suspended, so a large change (a
// 16-loop preset) would overflow it and lose loops. Before audio resumes
// the engine's audio-thread role is parked (EngineThreadParking).
#pragma once

#include "VeskProcessor.h"

namespace vesk
{

class VeskProcessor::ScopedSuspend final
{
public:
    explicit ScopedSuspend(VeskProcessor& owner) : processor(owner), wasSuspended(owner.isSuspended())
    {
        // The grid's LED picture reads loop read-outs from its own thread:
        // it waits while the loops change shape.
        if (processor.directScopes == 0)
            processor.structureMutex.lock();
        processor.suspendProcessing(true);
        // Before the first block every thread already reaches the engine
        // directly; afterwards this thread takes the role for the scope.
        if (processor.directScopes++ == 0 && processor.engine.getSampleClock() > 0)
        {
            processor.engine.claimAudioThread();
            processor.claimedForScope = true;
        }
    }

    ~ScopedSuspend()
    {
        if (--processor.directScopes == 0 && processor.claimedForScope)
        {
            processor.claimedForScope = false;
            processor.engineParking.park(processor.engine);
        }
        if (!wasSuspended)
            processor.suspendProcessing(false);
        if (processor.directScopes == 0)
            processor.structureMutex.unlock();
    }

    ScopedSuspend(const ScopedSuspend&) = delete;
    ScopedSuspend& operator=(const ScopedSuspend&) = delete;

private:
    VeskProcessor& processor;
    const bool wasSuspended;
};

} // namespace vesk
