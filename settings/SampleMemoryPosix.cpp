// SampleMemory on Linux and other POSIX systems: large blocks are anonymous
// mappings aligned to 2 MiB and advised for transparent huge pages, so a
// 30 MB loop buffer takes about 15 page faults instead of 7,500; where the
// kernel offers MADV_POPULATE_WRITE (Linux 5.14) the pages are mapped in one
// call before the restore writes them.
#include "SampleMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vesk
{

namespace
{

constexpr std::size_t hugePage = largeSampleBlockBytes;
constexpr std::size_t smallAlignment = 64; // one cache line

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
// Older C library headers lack the name; a kernel without it answers EINVAL.
constexpr int MADV_POPULATE_WRITE = 23;
#endif

std::size_t roundUp(std::size_t value, std::size_t to) noexcept
{
    return (value + to - 1) / to * to;
}

} // namespace

SampleBlock allocateSampleBlock(std::size_t bytes, bool prefault)
{
    if (bytes == 0)
        return {};
    if (bytes < largeSampleBlockBytes)
    {
        void* p = std::aligned_alloc(smallAlignment, roundUp(bytes, smallAlignment));
        if (p == nullptr)
            throw std::bad_alloc();
        return {p, bytes, false, false};
    }
    if (bytes > SIZE_MAX - 2 * hugePage)
        throw std::bad_alloc();
    // Map one huge page more than needed and trim both ends, so the block
    // starts on a huge-page boundary (mmap itself only promises 4 KiB).
    const std::size_t length = roundUp(bytes, hugePage);
    void* raw = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = roundUp(start, hugePage);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + length + hugePage;
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* data = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    // Advice only: without THP we keep small pages. A block mapped on first
    // write gets it when its pages are committed (below): until then a
    // write faults in a small page, not a whole huge page to zero.
    if (prefault)
        ::madvise(data, length, MADV_HUGEPAGE);
#endif
#if defined(__linux__)
    // Failure (an old kernel, or memory that is short right now) only means
    // the pages fault in one by one as they are written.
    const bool mapped = prefault && ::madvise(data, length, MADV_POPULATE_WRITE) == 0;
#else
    static_cast<void>(prefault);
    const bool mapped = false;
#endif
    return {data, bytes, mapped, true};
}

bool commitSampleBlockPages(const SampleBlock& block, std::size_t offset, std::size_t bytes) noexcept
{
#if defined(__linux__)
    if (block.data == nullptr || block.bytes < largeSampleBlockBytes)
        return block.data != nullptr; // heap blocks are written when allocated
    // Whole huge pages: the block starts on one and its mapping ends on one.
    const std::size_t length = roundUp(block.bytes, hugePage);
    const std::size_t from = offset / hugePage * hugePage;
    if (from >= length)
        return true;
    const std::size_t to = std::min(length, roundUp(offset + bytes, hugePage));
    char* start = static_cast<char*>(block.data) + from;
#if defined(MADV_HUGEPAGE)
    ::madvise(start, to - from, MADV_HUGEPAGE);
#endif
    return ::madvise(start, to - from, MADV_POPULATE_WRITE) == 0;
#else
    static_cast<void>(block);
    static_cast<void>(offset);
    static_cast<void>(bytes);
    return false;
#endif
}

void freeSampleBlock(const SampleBlock& block) noexcept
{
    if (block.data == nullptr)
        return;
    if (block.bytes < largeSampleBlockBytes)
        std::free(block.data);
    else
        ::munmap(block.data, roundUp(block.bytes, hugePage));
}

} // namespace vesk
