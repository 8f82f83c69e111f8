/*
 * Storage is either a SampleBlock from allocateSampleBlock or a vector taken over by move, and
 * `samples`/`count` point into whichever one is held. Each replacing call allocates the fresh
 * block first and hands it to replaceWith, which frees the old storage only then, so a throwing
 * allocation leaves the old buffer untouched. assignSilence with onFirstWrite may queue the block
 * with PageCommitter, and clear withdraws it from that queue before freeing.
 */
#include "LoopSamples.h"

#include "PageCommitter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <utility>

namespace vesk
{

LoopSamples::~LoopSamples()
{
    clear();
}

LoopSamples::LoopSamples(LoopSamples&& other) noexcept
{
    *this = std::move(other);
}

LoopSamples& LoopSamples::operator=(LoopSamples&& other) noexcept
{
    // Without this guard, clear would free the storage about to be taken over.
    if (this != &other)
    {
        clear();
        samples = std::exchange(other.samples, nullptr);
        count = std::exchange(other.count, 0);
        block = std::exchange(other.block, SampleBlock{});
        committedLater = std::exchange(other.committedLater, false);
        // The moved-from vector is left empty explicitly, so `other` owns nothing its own clear
        // could release.
        adopted = std::move(other.adopted);
        other.adopted.clear();
    }
    return *this;
}

LoopSamples& LoopSamples::operator=(std::vector<double>&& vector) noexcept
{
    clear();
    adopted = std::move(vector);
    samples = adopted.data();
    count = adopted.size();
    return *this;
}

void LoopSamples::assign(std::size_t newCount, double value)
{
    // Rejects counts whose byte size would wrap around when multiplied by sizeof(double).
    if (newCount > SIZE_MAX / sizeof(double))
        throw std::bad_alloc();
    // Every page is written (or mapped ahead) here, on the message thread:
    // the audio thread recording into the buffer later must never take a
    // page fault. Pages mapped ahead already read as +0.0.
    SampleBlock fresh = allocateSampleBlock(newCount * sizeof(double), true);
    auto* p = static_cast<double*>(fresh.data);
    // The fill is skipped only for +0.0 on pre-zeroed pages; -0.0 has its sign bit set, so it is
    // still written.
    if (!(fresh.mappedZeroed && std::bit_cast<std::uint64_t>(value) == 0))
        std::fill(p, p + newCount, value);
    replaceWith(fresh, newCount);
}

void LoopSamples::resizeForOverwrite(std::size_t newCount, Mapping mapping)
{
    if (newCount > SIZE_MAX / sizeof(double))
        throw std::bad_alloc();
    replaceWith(allocateSampleBlock(newCount * sizeof(double), mapping == Mapping::ahead),
                newCount);
}

void LoopSamples::assignSilence(std::size_t newCount, Mapping mapping)
{
    if (mapping == Mapping::ahead)
    {
        assign(newCount, 0.0);
        return;
    }
    if (newCount > SIZE_MAX / sizeof(double))
        throw std::bad_alloc();
    SampleBlock fresh = allocateSampleBlock(newCount * sizeof(double), false);
    if (!fresh.readsZero)
    {
        auto* p = static_cast<double*>(fresh.data);
        std::fill(p, p + newCount, 0.0);
    }
    replaceWith(fresh, newCount);
    // committedLater is set after replaceWith, because replaceWith's clear resets it while
    // dropping the old block.
    if (fresh.readsZero)
    {
        try
        {
            PageCommitter::instance().commitLater(fresh);
            committedLater = true;
        }
        catch (...)
        {
            // No thread or no memory for the queue: commit here instead.
            commitSampleBlockPages(fresh, 0, fresh.bytes);
        }
    }
}

void LoopSamples::clear() noexcept
{
    // The block is forgotten by the committer before it is freed, so the background thread never
    // touches released memory.
    if (std::exchange(committedLater, false))
        PageCommitter::instance().forget(block);
    freeSampleBlock(block);
    block = {};
    // Swapping with an empty vector releases the capacity, which clear() alone would keep.
    std::vector<double>().swap(adopted);
    samples = nullptr;
    count = 0;
}

void LoopSamples::replaceWith(SampleBlock fresh, std::size_t freshCount) noexcept
{
    clear();
    block = fresh;
    samples = static_cast<double*>(fresh.data);
    count = freshCount;
}

} // namespace vesk
