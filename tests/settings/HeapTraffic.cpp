/*
 * Counts heap calls made on one thread while a ScopedHeapTraffic object is alive. The global
 * operator new and delete are replaced, and each call adds to thread-local counters. The
 * constructor zeroes the counters and starts counting, the destructor stops counting, and the two
 * getters read the counters.
 */
#include "HeapTraffic.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;
} // namespace

// The array, nothrow and sized forms of the standard library call these two.
void* operator new(std::size_t size)
{
    if (counting)
        ++allocationCount;
    // A zero-byte request asks malloc for one byte, so a successful call still returns a usable
    // non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    if (counting && p != nullptr)
        ++freeCount;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace vesk::test
{

ScopedHeapTraffic::ScopedHeapTraffic()
{
    allocationCount = 0;
    freeCount = 0;
    counting = true;
}

ScopedHeapTraffic::~ScopedHeapTraffic()
{
    counting = false;
}

std::size_t ScopedHeapTraffic::allocations() const
{
    return allocationCount;
}

std::size_t ScopedHeapTraffic::frees() const
{
    return freeCount;
}

} // namespace vesk::test
