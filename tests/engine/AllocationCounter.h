// AllocationCounter: counts calls of the global operator new made by the
// current thread while a scope is open. The test binary replaces the global
// allocation functions (AllocationCounter.cpp) to make this possible.
#pragma once

#include <cstddef>

namespace vesk::test
{

/// Counts this thread's allocations from construction to destruction.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    /// Allocations so far in this scope.
    std::size_t count() const;
};

} // namespace vesk::test
