// Suspends the processor's audio callback for the scope of a structural
// change (creating, deleting, importing, restoring loops). The framework's
// suspend call takes the callback lock, so no block runs meanwhile.
#pragma once

#include "VeskProcessor.h"

namespace vesk
{

class VeskProcessor::ScopedSuspend final
{
public:
    explicit ScopedSuspend(VeskProcessor& owner) : processor(owner), wasSuspended(owner.isSuspended())
    {
        processor.suspendProcessing(true);
    }

    ~ScopedSuspend()
    {
        if (!wasSuspended)
            processor.suspendProcessing(false);
    }

    ScopedSuspend(const ScopedSuspend&) = delete;
    ScopedSuspend& operator=(const ScopedSuspend&) = delete;

private:
    VeskProcessor& processor;
    const bool wasSuspended;
};

} // namespace vesk
