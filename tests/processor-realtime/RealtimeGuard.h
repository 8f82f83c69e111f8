// RealtimeGuard: counts what a thread must never do inside a real-time
// callback (allocate, free, lock a mutex, make a blocking system call)
// while a guard is open on it, and keeps the call stacks of the first few
// offences so that a failure names the culprit. RealtimeGuard.cpp replaces
// the global allocation functions and interposes the C library's mutex and
// blocking entry points for the whole test binary; counting is per thread.
#pragma once

#include <cstddef>
#include <string>

namespace vesk::test
{

struct RealtimeOffences
{
    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::size_t locks = 0;    ///< pthread mutex / rwlock / condition waits
    std::size_t syscalls = 0; ///< read, write, open, sleeps, yields

    std::size_t total() const noexcept { return allocations + frees + locks + syscalls; }
};

/// Opens counting on this thread for the guard's lifetime. Guards do not nest.
class ScopedRealtimeGuard final
{
public:
    ScopedRealtimeGuard() noexcept;
    ~ScopedRealtimeGuard();
    ScopedRealtimeGuard(const ScopedRealtimeGuard&) = delete;
    ScopedRealtimeGuard& operator=(const ScopedRealtimeGuard&) = delete;

    /// What this guard has counted so far.
    RealtimeOffences offences() const noexcept;
};

/// Whether the lock and system-call counters can work in this build (not
/// under ThreadSanitizer, which interposes the same functions).
bool realtimeLockGuardAvailable() noexcept;

/// Symbolised call stacks of the first offences seen since the last call
/// (any thread), then forgets them. Call outside a guard.
std::string takeRealtimeOffenceStacks();

} // namespace vesk::test
