// The chain's vector kernels against their one-at-a-time reference forms,
// which are the loops the note voices and the post filters ran before: a held
// note's reads (two frames per step) and the stereo biquad cascade (both
// channels in one register) must give the very same samples, positions and
// filter memory, so the voices sound exactly as they did.
#include "HeldNoteReads.h"
#include "StereoBiquadCascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk
{
namespace
{

// Seeded noise in -0.5..0.5 (a linear congruential generator, so the buffer is
// the same on every platform).
std::vector<double> noise(std::size_t count, std::uint32_t seed)
{
    std::vector<double> values(count);
    for (double& v : values)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    }
    return values;
}

TEST(HeldNoteReads, TwoFramesPerStepGiveTheSamplesAndPositionOfOneByOne)
{
    constexpr std::uint32_t capacity = 20000;
    const std::vector<double> left = noise(capacity, 11);
    const std::vector<double> right = noise(capacity, 23);
    struct Case
    {
        double position;
        double speed;
        std::uint32_t frames;
    };
    // Note speeds of the usual chords (2^(k/12)), both directions, whole
    // speeds that sit on frames, a standing note, and odd frame counts that
    // leave one frame for the tail.
    const Case cases[] = {{1000.0, 1.0, 1024},
                          {1000.25, 0.5, 1023},
                          {1500.75, std::pow(2.0, 4.0 / 12.0), 1024},
                          {1500.0, std::pow(2.0, 14.0 / 12.0), 777},
                          {19000.5, -std::pow(2.0, -7.0 / 12.0), 1024},
                          {18000.125, -3.999, 1001},
                          {5000.3, 0.0, 64},
                          {1.0, 4.0, 4000},
                          {2.5, 1.0 / 3.0, 3},
                          {7.0, 2.0, 1},
                          {7.0, 2.0, 0}};
    for (const Case& c : cases)
    {
        const HeldNoteRun run{left.data(), right.data(), capacity, c.position, c.speed, 0.8};
        // Both start from the same non-zero output: the reads are added.
        std::vector<double> expectedLeft = noise(c.frames, 5);
        std::vector<double> expectedRight = noise(c.frames, 7);
        std::vector<double> actualLeft = expectedLeft;
        std::vector<double> actualRight = expectedRight;
        const double expectedEnd =
            addHeldNoteReadsOneByOne(run, expectedLeft.data(), expectedRight.data(), c.frames);
        const double actualEnd =
            addHeldNoteReads(run, actualLeft.data(), actualRight.data(), c.frames);
        EXPECT_EQ(actualEnd, expectedEnd) << "position " << c.position << " speed " << c.speed;
        for (std::uint32_t k = 0; k < c.frames; ++k)
        {
            ASSERT_EQ(actualLeft[k], expectedLeft[k])
                << "frame " << k << " position " << c.position << " speed " << c.speed;
            ASSERT_EQ(actualRight[k], expectedRight[k])
                << "frame " << k << " position " << c.position << " speed " << c.speed;
        }
    }
}

TEST(HeldNoteReads, ReadsFollowTheCatmullRomCurveOfTheBuffer)
{
    // A cubic's samples are reproduced exactly by Catmull-Rom only where the
    // cubic is quadratic or lower: a straight line and a parabola read back
    // at any fraction (to rounding).
    constexpr std::uint32_t capacity = 4096;
    std::vector<double> line(capacity);
    std::vector<double> parabola(capacity);
    for (std::uint32_t i = 0; i < capacity; ++i)
    {
        line[i] = 0.001 * i - 1.0;
        parabola[i] = 1e-7 * static_cast<double>(i) * static_cast<double>(i);
    }
    const HeldNoteRun run{line.data(), parabola.data(), capacity, 100.37, 1.618, 0.5};
    std::vector<double> outLeft(1000, 0.0);
    std::vector<double> outRight(1000, 0.0);
    addHeldNoteReads(run, outLeft.data(), outRight.data(), 1000);
    double position = 100.37;
    for (std::uint32_t k = 0; k < 1000; ++k)
    {
        ASSERT_NEAR(outLeft[k], 0.5 * (0.001 * position - 1.0), 1e-12) << "frame " << k;
        ASSERT_NEAR(outRight[k], 0.5 * 1e-7 * position * position, 1e-9) << "frame " << k;
        position += 1.618;
    }
}

TEST(StereoBiquadCascade, BothChannelsInOneRegisterMatchProcessBiquadChannelByChannel)
{
    // A high-pass and a resonant low-pass (the post filters at 40 Hz and
    // 8 kHz, Q 1.2), alone and in one pass, over blocks of varying length so
    // the memory is carried from block to block.
    const BiquadCoefficients highpass = cookbookHighpass(40.0, 0.7071067811865476, 48000.0);
    const BiquadCoefficients lowpass = cookbookLowpass(8000.0, 1.2, 48000.0);
    for (const int filterCount : {1, 2})
    {
        BiquadState expectedState[2][2][2] = {};
        BiquadState actualState[2][2][2] = {};
        const BiquadCoefficients* coefficients[2] = {filterCount == 1 ? &lowpass : &highpass,
                                                     &lowpass};
        StereoBiquadFilter expected[2];
        StereoBiquadFilter actual[2];
        for (int f = 0; f < 2; ++f)
        {
            expected[f] = {coefficients[f], expectedState[f]};
            actual[f] = {coefficients[f], actualState[f]};
        }
        std::uint32_t seed = 99;
        for (const std::uint32_t frames : {1u, 1024u, 17u, 0u, 333u, 1024u})
        {
            std::vector<double> expectedLeft = noise(frames, ++seed);
            std::vector<double> expectedRight = noise(frames, ++seed);
            std::vector<double> actualLeft = expectedLeft;
            std::vector<double> actualRight = expectedRight;
            runStereoBiquadCascadeScalar(expected, filterCount, expectedLeft.data(),
                                         expectedRight.data(), frames);
            runStereoBiquadCascade(actual, filterCount, actualLeft.data(), actualRight.data(),
                                   frames);
            for (std::uint32_t i = 0; i < frames; ++i)
            {
                ASSERT_EQ(actualLeft[i], expectedLeft[i]) << filterCount << " filters, frame " << i;
                ASSERT_EQ(actualRight[i], expectedRight[i])
                    << filterCount << " filters, frame " << i;
            }
            for (int f = 0; f < filterCount; ++f)
            {
                for (int k = 0; k < 2; ++k)
                {
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const BiquadState& a = actualState[f][k][ch];
                        const BiquadState& e = expectedState[f][k][ch];
                        ASSERT_EQ(a.x1, e.x1);
                        ASSERT_EQ(a.x2, e.x2);
                        ASSERT_EQ(a.y1, e.y1);
                        ASSERT_EQ(a.y2, e.y2);
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace vesk
