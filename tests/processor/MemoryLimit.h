// Caps the address space of the current process a given number of bytes
// above what it uses now, so that a large allocation fails for real
// (std::bad_alloc, or a null malloc) without touching the machine's memory.
// Only for child processes of death tests: the limit cannot be lifted.
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <unistd.h>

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
