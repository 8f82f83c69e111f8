// Caps the address space of the current process a given number of bytes
// above what it uses now, so that a large allocation fails for real
// (std::bad_alloc, or a null malloc) without touching the machine's memory.
// Only for child processes of death tests: the limit cannot be lifted.
#pragma once

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define VESK_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_UNDER_THREAD_SANITIZER 1
#endif
#endif

/// ThreadSanitizer's allocator aborts when the address space runs out
/// instead of throwing std::bad_alloc, so the out-of-memory tests cannot run
/// under it (they run in every other build).
#if defined(VESK_UNDER_THREAD_SANITIZER)
#define VESK_SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "ThreadSanitizer aborts on out-of-memory"
#else
#define VESK_SKIP_UNDER_THREAD_SANITIZER() static_cast<void>(0)
#endif

namespace vesk::test
{

inline void limitAddressSpaceGrowth(std::size_t headroomBytes)
{
    // Freed heap the allocator still holds counts as used; hand it back so
    // the headroom is what the test says.
    ::malloc_trim(0);
    std::size_t pages = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages; // total program size in pages
    const auto used = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{used + headroomBytes, used + headroomBytes};
    ::setrlimit(RLIMIT_AS, &limit);
}

} // namespace vesk::test
