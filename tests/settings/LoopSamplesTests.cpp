// LoopSamples, the loops' audio buffers: filled and unfilled allocation,
// taking over a vector without a copy, moves, and the alignment that lets
// the kernel back long loops with huge pages.
#include "LoopSamples.h"
#include "SampleMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk
{
namespace
{

TEST(LoopSamples, AssignFillsSmallAndLargeBuffersWithTheValue)
{
    // Below and above the size that is mapped from the system directly.
    const std::size_t large = largeSampleBlockBytes / sizeof(double) + 3;
    for (const std::size_t count : {std::size_t{1}, std::size_t{1000}, large})
    {
        for (const double value : {0.0, -0.0, 0.25})
        {
            LoopSamples samples;
            samples.assign(count, value);
            ASSERT_EQ(samples.size(), count);
            std::size_t wrong = 0;
            for (const double s : samples)
                wrong += std::signbit(s) != std::signbit(value) || s != value;
            EXPECT_EQ(wrong, 0u) << count << " samples of " << value;
        }
    }
}

TEST(LoopSamples, ResizeForOverwriteGivesAWritableAlignedBuffer)
{
    // This is just over three large blocks and not a whole multiple of one, so the unaligned tail
    // is covered. It starts from a small filled buffer to test growing an existing one.
    const std::size_t count = 3 * largeSampleBlockBytes / sizeof(double) + 17;
    LoopSamples samples;
    samples.assign(10, 1.0);
    samples.resizeForOverwrite(count);
    ASSERT_EQ(samples.size(), count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(samples.data()) % 64u, 0u);
#if !defined(_WIN32)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(samples.data()) % largeSampleBlockBytes, 0u)
        << "long loops start on a huge-page boundary";
#endif
    // Writing every index proves the whole unfilled buffer is writable, not just its first block.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<double>(i);
    EXPECT_EQ(samples[count - 1], static_cast<double>(count - 1));
}

TEST(LoopSamples, TakesOverAVectorAndMovesWithoutCopying)
{
    std::vector<double> decoded{0.5, -0.5, 0.75};
    const double* storage = decoded.data();
    LoopSamples samples;
    samples.assign(4, 1.0);
    // Assigning an rvalue vector must keep its data pointer, so a decoded loop moves in without a
    // copy.
    samples = std::move(decoded);
    EXPECT_EQ(samples.data(), storage) << "the vector's storage is taken over";
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[2], 0.75);

    // The moved-from object is expected to be empty. Move-assigning a large directly mapped buffer
    // over one holding vector storage must also keep the pointer.
    LoopSamples moved(std::move(samples));
    EXPECT_EQ(moved.data(), storage);
    EXPECT_TRUE(samples.empty());
    LoopSamples large;
    large.assign(largeSampleBlockBytes / sizeof(double), 0.5);
    const double* largeStorage = large.data();
    moved = std::move(large);
    EXPECT_EQ(moved.data(), largeStorage);
    EXPECT_EQ(moved[0], 0.5);
    // Converting to std::vector is the way a copy is taken out, and it keeps the full length.
    EXPECT_EQ(std::vector<double>(moved).size(), largeSampleBlockBytes / sizeof(double))
        << "a copy out";
}

} // namespace
} // namespace vesk
