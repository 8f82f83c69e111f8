// SampleMemory on Windows: plain aligned heap blocks. Large pages there need
// a privilege a musician's account does not hold, so no advice is given.
#include "SampleMemory.h"

#include <malloc.h>

#include <new>

namespace vesk
{

namespace
{
constexpr std::size_t alignment = 64; // one cache line
} // namespace

SampleBlock allocateSampleBlock(std::size_t bytes, bool)
{
    if (bytes == 0)
        return {};
    void* p = ::_aligned_malloc(bytes, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return {p, bytes, false, false};
}

bool commitSampleBlockPages(const SampleBlock&, std::size_t, std::size_t) noexcept
{
    return false;
}

void freeSampleBlock(const SampleBlock& block) noexcept
{
    if (block.data != nullptr)
        ::_aligned_free(block.data);
}

} // namespace vesk
