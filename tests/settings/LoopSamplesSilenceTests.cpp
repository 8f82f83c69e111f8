// Silent loop buffers allocated without being written: they read as zeros,
// are writable at once, and a background thread commits their pages; a
// buffer freed while it waits is dropped from the queue first.
#include "LoopSamples.h"
#include "PageCommitter.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vesk
{
namespace
{

// Silence allocated without being written reads as zeros, large or small,
// and its pages get committed in the background.
TEST(LoopSamplesSilence, ReadsAsZerosWithoutBeingWritten)
{
    for (const std::size_t count : {std::size_t{1000}, std::size_t{3} << 20})
    {
        LoopSamples samples;
        samples.assignSilence(count, LoopSamples::Mapping::onFirstWrite);
        ASSERT_EQ(samples.size(), count);
        samples[count / 2] = 0.5; // writable at once
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < count; ++i)
            nonZero += samples[i] != 0.0 ? 1 : 0;
        EXPECT_EQ(nonZero, 1u) << count;
        EXPECT_EQ(samples[count / 2], 0.5) << "committing pages changes nothing in them";
    }
    EXPECT_TRUE(PageCommitter::instance().waitUntilIdle(std::chrono::seconds(30)));
}

// A buffer freed while it waits to be committed is dropped from the queue
// first: nothing commits memory that is gone.
TEST(LoopSamplesSilence, FreeingWhileQueuedIsSafe)
{
    for (int round = 0; round < 8; ++round)
    {
        LoopSamples samples;
        samples.assignSilence(std::size_t{8} << 20, LoopSamples::Mapping::onFirstWrite);
        samples.clear();
        EXPECT_TRUE(samples.empty());
    }
    EXPECT_TRUE(PageCommitter::instance().waitUntilIdle(std::chrono::seconds(30)));
}

} // namespace
} // namespace vesk
