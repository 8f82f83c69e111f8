// SpinLock: the pending-control lock. Compare-and-swap 0 -> 1, 20 busy
// retries, then retries while yielding the thread; released by storing 0.
// Holders only ever copy records under it, so waits are a copy long. A
// thread marked real-time (the audio thread, for the length of a block)
// never yields: it keeps spinning, so it never enters the kernel.
#pragma once

#include <atomic>
#include <thread>

namespace vesk
{

class SpinLock final
{
public:
    /// Any thread. Never blocks in the kernel; yields after 20 busy tries.
    void lock() noexcept
    {
        constexpr int busyRetries = 20;
        for (int i = 0; i < busyRetries; ++i)
            if (tryLock())
                return;
        while (!tryLock())
            if (!realtimeThread)
                std::this_thread::yield();
    }

    /// Marks this thread real-time for the guard's lifetime (no yields).
    class ScopedRealtimeThread final
    {
    public:
        ScopedRealtimeThread() noexcept : previous(realtimeThread) { realtimeThread = true; }
        ~ScopedRealtimeThread() { realtimeThread = previous; }
        ScopedRealtimeThread(const ScopedRealtimeThread&) = delete;
        ScopedRealtimeThread& operator=(const ScopedRealtimeThread&) = delete;

    private:
        bool previous;
    };

    /// Any thread; one attempt, never waits.
    bool tryLock() noexcept
    {
        int expected = 0;
        return state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock() noexcept { state.store(0, std::memory_order_release); }

    // Lower-case aliases so std::lock_guard / std::unique_lock work.
    bool try_lock() noexcept { return tryLock(); }

private:
    static inline thread_local bool realtimeThread = false;
    std::atomic<int> state{0};
};

} // namespace vesk
