// Which frames of a loop hold sound: what a save stores and a rate change
// converts. Silent blocks split ranges, ranges are trimmed to their first and
// last sounding frame, samples too small for a float are silence, and frames
// outside the asked span are never read.
#include "SoundingRanges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vesk
{
namespace
{

struct Case
{
    const char* name;
    std::vector<std::pair<std::size_t, double>> sounds; ///< frame, value (left only)
    std::size_t from;
    std::size_t to;
    std::vector<FrameRange> expected;
};

TEST(SoundingRanges, TableOfBuffers)
{
    constexpr std::size_t frames = 10 * silenceBlockFrames;
    constexpr std::size_t block = silenceBlockFrames;
    const double tiny = std::ldexp(1.0, -151); // rounds to float zero
    const std::vector<Case> cases = {
        {"silence", {}, 0, frames, {}},
        {"one frame", {{5, 0.5}}, 0, frames, {{5, 1}}},
        {"a take trimmed to its first and last sound",
         {{block + 10, 0.1}, {block + 20, -0.2}, {2 * block + 7, 0.3}},
         0,
         frames,
         {{static_cast<std::int64_t>(block + 10), static_cast<std::int64_t>(block - 2)}}},
        {"a silent block between two takes splits them",
         {{10, 0.1}, {3 * block + 1, 0.2}},
         0,
         frames,
         {{10, 1}, {static_cast<std::int64_t>(3 * block + 1), 1}}},
        {"silence shorter than a block does not split",
         {{block - 1, 0.1}, {block + 100, 0.2}},
         0,
         frames,
         {{static_cast<std::int64_t>(block - 1), 102}}},
        {"too small for a float is silence", {{500, tiny}}, 0, frames, {}},
        {"the smallest float is sound", {{500, std::ldexp(1.0, -149)}}, 0, frames, {{500, 1}}},
        {"NaN is sound", {{600, std::numeric_limits<double>::quiet_NaN()}}, 0, frames, {{600, 1}}},
        {"only the asked span is read",
         {{10, 0.5}, {5 * block, 0.5}, {9 * block, 0.5}},
         4 * block,
         6 * block,
         {{static_cast<std::int64_t>(5 * block), 1}}},
        {"the span's end is clamped to the buffer", {{frames - 1, 0.5}}, 0, frames * 2,
         {{static_cast<std::int64_t>(frames - 1), 1}}},
        {"an empty span", {{10, 0.5}}, 20, 20, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<double> left(frames, 0.0), right(frames, 0.0);
        for (const auto& [frame, value] : c.sounds)
            left[frame] = value;
        EXPECT_EQ(findSoundingRanges(left.data(), right.data(), frames, c.from, c.to), c.expected)
            << c.name;
    }
}

TEST(SoundingRanges, RightChannelCountsToo)
{
    std::vector<double> left(3 * silenceBlockFrames, 0.0), right(left.size(), 0.0);
    right[2 * silenceBlockFrames + 3] = -0.25;
    const auto ranges = findSoundingRanges(left.data(), right.data(), left.size(), 0, left.size());
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], (FrameRange{static_cast<std::int64_t>(2 * silenceBlockFrames + 3), 1}));
}

} // namespace
} // namespace vesk
