// HeapTraffic: counts this thread's calls of the global operator new and
// operator delete while a scope is open, to prove a step neither allocates
// nor frees (HeapTraffic.cpp replaces the two global functions the others
// are built on).
#pragma once

#include <cstddef>

namespace vesk::test
{

class ScopedHeapTraffic final
{
public:
    ScopedHeapTraffic();
    ~ScopedHeapTraffic();
    ScopedHeapTraffic(const ScopedHeapTraffic&) = delete;
    ScopedHeapTraffic& operator=(const ScopedHeapTraffic&) = delete;

    std::size_t allocations() const;
    std::size_t frees() const;
};

} // namespace vesk::test
