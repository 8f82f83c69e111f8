/*
 * Replaces global operator new and delete with versions that count each call as an offence when
 * the calling thread holds a ScopedRealtimeGuard, then pass it on. Unless the build uses
 * ThreadSanitizer, the C library's mutex, rwlock, condition-wait, read, write, sleep and yield
 * entry points are replaced the same way. Counts are thread-local, so only the guarded thread is
 * measured while other threads run freely. The first distinct offence stacks, from any thread, go
 * into one shared fixed table that takeRealtimeOffenceStacks reads and clears.
 */
#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sstream>

namespace
{

// These are per thread, so a guard on the audio thread never counts another thread's calls.
thread_local bool counting = false;
thread_local vesk::test::RealtimeOffences counted;

constexpr std::size_t maxStacks = 12;
constexpr int maxFrames = 24;

struct Stack
{
    const char* kind = nullptr;
    std::array<void*, maxFrames> frames{};
    int depth = 0;
};

// A fixed array, so keeping a stack never calls operator new from inside the hooks.
std::array<Stack, maxStacks> stacks;
std::atomic<std::size_t> stackCount{0};
// A spin flag guards the shared table across threads.
std::atomic_flag stacksBusy = ATOMIC_FLAG_INIT;

/// Counts an offence of `kind` on this thread and keeps its call stack when
/// it is new and there is room. Counting stops while the stack is taken:
/// backtrace() may itself allocate the first time.
void offence(std::size_t vesk::test::RealtimeOffences::*counter, const char* kind)
{
    if (!counting)
        return;
    ++(counted.*counter);
    counting = false;
    Stack seen;
    seen.kind = kind;
    seen.depth = ::backtrace(seen.frames.data(), maxFrames);
    // Recursion (a tree copy) repeats frames: one of each run is enough.
    int kept = 0;
    // Collapses consecutive repeats: frames A B B B C become A B C, with depth 3.
    for (int i = 0; i < seen.depth; ++i)
        if (kept == 0 || seen.frames[static_cast<std::size_t>(kept - 1)] != seen.frames[static_cast<std::size_t>(i)])
            seen.frames[static_cast<std::size_t>(kept++)] = seen.frames[static_cast<std::size_t>(i)];
    seen.depth = kept;
    // Zeroing the frames past the kept ones lets the whole-array comparison below match equal
    // stacks.
    std::fill(seen.frames.begin() + kept, seen.frames.end(), nullptr);
    while (stacksBusy.test_and_set(std::memory_order_acquire))
    {
    }
    const std::size_t stored = stackCount.load();
    bool known = false;
    for (std::size_t i = 0; i < stored && !known; ++i)
        known = stacks[i].depth == seen.depth && stacks[i].frames == seen.frames;
    // Once twelve distinct stacks are stored, further offences are still counted but their stacks
    // are not kept.
    if (!known && stored < maxStacks)
    {
        stacks[stored] = seen;
        stackCount.store(stored + 1);
    }
    stacksBusy.clear(std::memory_order_release);
    // Counting resumes only after the stack work, so the spin and the table updates are never
    // counted.
    counting = true;
}

template <typename Function>
Function next(const char* name)
{
    // RTLD_NEXT finds the next definition after this one in lookup order, which is the one these
    // hooks forward to.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void* allocate(std::size_t size)
{
    offence(&vesk::test::RealtimeOffences::allocations, "allocation");
    // malloc(0) may return null; asking for one byte keeps a zero-size request from throwing.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    offence(&vesk::test::RealtimeOffences::allocations, "allocation");
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc expects a size that is a multiple of the alignment: 10 bytes at alignment 64
    // become 64, and 0 becomes one alignment unit.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    // Deleting a null pointer is not counted.
    if (p != nullptr)
        offence(&vesk::test::RealtimeOffences::frees, "free");
    std::free(p);
}

} // namespace

// The array and nothrow forms of the standard library call these.
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}

#if !defined(__SANITIZE_THREAD__)
// Mutexes and blocking calls, counted and passed on to the C library.
extern "C"
{
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    // The real function is looked up once, on the first call, and kept in a function-local static.
    static const auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    // The call is counted before it is passed on, so every lock attempt counts, whether contended
    // or not.
    offence(&vesk::test::RealtimeOffences::locks, "mutex lock");
    return real(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    static const auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    offence(&vesk::test::RealtimeOffences::locks, "rwlock");
    return real(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    static const auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    offence(&vesk::test::RealtimeOffences::locks, "rwlock");
    return real(lock);
}
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    static const auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    offence(&vesk::test::RealtimeOffences::locks, "condition wait");
    return real(condition, mutex);
}
ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    offence(&vesk::test::RealtimeOffences::syscalls, "write");
    return real(fd, data, size);
}
ssize_t read(int fd, void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    offence(&vesk::test::RealtimeOffences::syscalls, "read");
    return real(fd, data, size);
}
int nanosleep(const struct timespec* duration, struct timespec* remaining)
{
    static const auto real = next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    offence(&vesk::test::RealtimeOffences::syscalls, "sleep");
    return real(duration, remaining);
}
int sched_yield()
{
    static const auto real = next<int (*)()>("sched_yield");
    offence(&vesk::test::RealtimeOffences::syscalls, "yield");
    return real();
}
}
#endif

namespace vesk::test
{

ScopedRealtimeGuard::ScopedRealtimeGuard() noexcept
{
    // Each guard starts from zero on its thread; after the guard ends, the counts stay readable
    // until the next guard on that thread.
    counted = {};
    counting = true;
}

ScopedRealtimeGuard::~ScopedRealtimeGuard()
{
    counting = false;
}

RealtimeOffences ScopedRealtimeGuard::offences() const noexcept
{
    // Returns the calling thread's counts, so it has to be called on the guarded thread.
    return counted;
}

bool realtimeLockGuardAvailable() noexcept
{
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the lock and system-call hooks are not compiled in, so those counts
    // stay zero.
    return false;
#else
    return true;
#endif
}

std::string takeRealtimeOffenceStacks()
{
    std::ostringstream out;
    const std::size_t count = std::min(stackCount.load(), maxStacks);
    for (std::size_t i = 0; i < count; ++i)
    {
        out << stacks[i].kind << ":\n";
        // backtrace_symbols returns one malloc'd block, which is released with std::free below.
        char** names = ::backtrace_symbols(stacks[i].frames.data(), stacks[i].depth);
        // Starts at 1 to skip frame 0, which was taken inside offence itself.
        for (int f = 1; f < stacks[i].depth && names != nullptr; ++f)
            out << "    " << names[f] << "\n";
        std::free(names);
    }
    // Resets the count so a later call reports only stacks stored after this one; the old entries
    // are overwritten, not erased.
    stackCount.store(0);
    return out.str();
}

} // namespace vesk::test
