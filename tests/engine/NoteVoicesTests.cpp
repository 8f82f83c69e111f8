// Note voices read from probe buffers: a left channel of ones reports the
// summed envelope level, a right channel holding its own index reports where
// a note reads (Catmull-Rom reproduces a straight line exactly).
#include "NoteVoices.h"

#include "CatmullRom.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vesk
{
namespace
{

constexpr double rate48k = 48000.0;

struct Frame
{
    double left;
    double right;
};

class NoteVoicesTest : public ::testing::Test
{
protected:
    static constexpr std::uint32_t capacity = 10000;
    static constexpr std::uint32_t windowStart = 1000;
    static constexpr std::uint32_t windowEnd = 5000;

    void SetUp() override
    {
        for (std::uint32_t i = 0; i < capacity; ++i)
        {
            left[i] = 1.0;
            right[i] = static_cast<double>(i);
        }
        notes.prepare(rate48k);
        notes.setGeneratorSeed(NoteVoices::generatorSeedForSlot(0));
        notes.reset(windowStart);
        // Instant envelope unless a test says otherwise.
        notes.setNoteEnvelope(0.0, 0.0, 1.0, 0.0, true, 0.0);
    }

    LoopBufferView view(std::uint32_t start = windowStart, std::uint32_t end = windowEnd) const
    {
        return {left.data(), right.data(), capacity, start, end};
    }

    Frame run(double rate, double fadeSeconds = 0.01)
    {
        Frame f{0.0, 0.0};
        notes.processFrame(currentView, rate, fadeSeconds, f.left, f.right);
        return f;
    }

    std::vector<double> left = std::vector<double>(capacity);
    std::vector<double> right = std::vector<double>(capacity);
    LoopBufferView currentView = view();
    NoteVoices notes;
};

TEST_F(NoteVoicesTest, PitchFollowsTheNoteAndTheLoopRateUpToFourTimes)
{
    struct Case
    {
        int note;
        double rate;
        double speed;
    };
    const Case cases[] = {{60, 1.0, 1.0}, {72, 1.0, 2.0},   {48, 1.0, 0.5},   {72, 2.0, 4.0},
                          {84, 2.0, 4.0}, {72, -3.0, -4.0}, {48, -1.0, -0.5}, {67, 0.5, 0.7491535}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "note " << c.note << " at rate " << c.rate);
        notes.reset(windowStart);
        // "Mellotron": the first note after a reset starts at the play head.
        ASSERT_TRUE(notes.noteOn(c.note, currentView, 3000.0, c.rate));
        double previous = run(c.rate).right;
        EXPECT_EQ(previous, 3000.0);
        for (int i = 0; i < 10; ++i)
        {
            const double position = run(c.rate).right;
            EXPECT_NEAR(position - previous, c.speed, 1e-6);
            previous = position;
        }
    }
}

TEST_F(NoteVoicesTest, ZeroAttackAndDecaySoundAtSustainAndZeroReleaseStopsNextFrame)
{
    notes.setNoteEnvelope(0.0, 0.0, 0.5, 0.0, true, 0.0);
    notes.noteOn(60, currentView, 2000.0, 1.0);
    EXPECT_EQ(run(1.0).left, 0.5) << "first frame";
    EXPECT_EQ(run(1.0).left, 0.5);
    notes.noteOff(60);
    EXPECT_EQ(run(1.0).left, 0.0) << "frame after noteOff";
    EXPECT_EQ(notes.getActiveCount(), 0);
    EXPECT_FALSE(notes.getSlot(60).active);
}

TEST_F(NoteVoicesTest, EnvelopeIsLinearInEveryStage)
{
    // Attack 10 ms, decay 20 ms to 0.4, release 40 ms: 480, 960 and 1,920 frames.
    notes.setNoteEnvelope(0.01, 0.02, 0.4, 0.04, true, 0.0);
    notes.noteOn(60, currentView, 2000.0, 1.0);
    std::vector<double> held;
    for (int i = 0; i < 2000; ++i)
        held.push_back(run(1.0).left);
    // Frame i has stage time (i + 1) / 48,000 s.
    EXPECT_NEAR(held[239], 0.5, 1e-9) << "half the attack";
    EXPECT_NEAR(held[480 + 479], 1.0 - 0.6 * 0.5, 1e-6) << "half the decay";
    EXPECT_EQ(held[1999], 0.4) << "sustain";
    notes.noteOff(60);
    std::vector<double> released;
    for (int i = 0; i < 1921; ++i)
        released.push_back(run(1.0).left);
    EXPECT_NEAR(released[959], 0.2, 1e-9) << "half the release";
    EXPECT_EQ(released[1920], 0.0);
    EXPECT_EQ(notes.getActiveCount(), 0);
}

TEST_F(NoteVoicesTest, RepressingAReleasingNoteAttacksFromItsLevelWithoutMoving)
{
    notes.setNoteEnvelope(0.01, 0.0, 1.0, 0.1, true, 0.0);
    notes.noteOn(60, currentView, 2000.0, 1.0);
    for (int i = 0; i < 600; ++i)
        run(1.0);
    notes.noteOff(60);
    Frame before{};
    for (int i = 0; i < 2400; ++i)
        before = run(1.0);
    const double releaseLevel = before.left;
    ASSERT_NEAR(releaseLevel, 0.5, 0.01);
    const double positionBefore = before.right / before.left;

    notes.noteOn(60, currentView, 4000.0, 1.0); // the head position must not matter
    EXPECT_EQ(notes.getActiveCount(), 1);
    const Frame after = run(1.0);
    EXPECT_NEAR(after.left, releaseLevel + (1.0 - releaseLevel) / 480.0, 1e-9)
        << "attack continues from the release level";
    EXPECT_NEAR(after.right / after.left, positionBefore + 1.0, 1e-6) << "read position jumped";
}

TEST_F(NoteVoicesTest, SeamCrossfadeContinuesPastTheEdgeAndRestartsAtTheOtherEnd)
{
    // Window of 100 frames, fade 1 ms = 48 frames. Left is 1 only beyond the
    // edge the note crosses (what the old read hears), right holds the index
    // only inside the window (what the new read hears). During the crossfade:
    // left = old weight, right = new weight x new position, and the weights
    // keep constant power.
    struct Case
    {
        const char* name;
        double rate;
        int crossingFrame; ///< frame whose advance crosses the edge
        double newStart;   ///< where the new read restarts
    };
    constexpr std::uint32_t start = 1000;
    constexpr std::uint32_t end = 1100;
    constexpr int fadeFrames = 48;
    const Case cases[] = {
        // Forward: starts at the window start, crosses the end after 100 frames.
        {"forward", 1.0, 99, static_cast<double>(start)},
        // Reverse "One-shot": windowEnd wraps to windowStart, so the very first
        // advance crosses the start edge and the new read runs down from
        // windowEnd.
        {"reverse one-shot", -1.0, 0, static_cast<double>(end)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool reverse = c.rate < 0.0;
        for (std::uint32_t i = 0; i < capacity; ++i)
        {
            const bool beyondEdge = reverse ? i < start : i >= end;
            const bool inNewRange = reverse ? (i >= start && i <= end) : (i >= start && i < end);
            left[i] = beyondEdge ? 1.0 : 0.0;
            right[i] = inNewRange ? static_cast<double>(i) : 0.0;
        }
        currentView = view(start, end);
        notes.reset(start);
        notes.setNoteEnvelope(0.0, 0.0, 1.0, 0.0, false, 0.0);
        notes.noteOn(60, currentView, 1050.0, c.rate);
        ASSERT_EQ(notes.getSlot(60).position, static_cast<double>(start));

        for (int i = 0; i <= c.crossingFrame; ++i)
        {
            const Frame f = run(c.rate, 0.001);
            ASSERT_EQ(f.left, 0.0) << "frame " << i;
            ASSERT_EQ(f.right, static_cast<double>(start) + c.rate * i) << "frame " << i;
        }
        ASSERT_TRUE(notes.getSlot(60).xfadeActive);

        double previousOld = 1.0;
        for (int k = 0; k < fadeFrames + 2; ++k)
        {
            const Frame f = run(c.rate, 0.001);
            const double oldWeight = f.left;
            const double newWeight = std::sqrt(std::max(0.0, 1.0 - oldWeight * oldWeight));
            const double newPosition = c.newStart + c.rate * k;
            if (k == 0)
            {
                EXPECT_EQ(oldWeight, 1.0) << "the old read starts at full level";
            }
            EXPECT_LE(oldWeight, previousOld) << "frame " << k;
            if (k == fadeFrames / 2)
            {
                EXPECT_NEAR(oldWeight, std::sqrt(0.5), 1e-9) << "half-way through the fade";
            }
            EXPECT_NEAR(f.right, newWeight * newPosition, 1e-6 * newPosition)
                << "frame " << k << ": new read not at " << newPosition;
            previousOld = oldWeight;
        }
        // The crossfade lasts the fade time, then only the new read remains.
        EXPECT_EQ(previousOld, 0.0);
        EXPECT_FALSE(notes.getSlot(60).xfadeActive);
    }
}

TEST_F(NoteVoicesTest, StartPositionsFollowTheStartMode)
{
    // "Mellotron": first note at the play head (wrapped into the window),
    // later notes where the last processed note is.
    notes.noteOn(60, currentView, 6000.5, 1.0);
    EXPECT_EQ(notes.getSlot(60).position, 2000.5);
    for (int i = 0; i < 100; ++i)
        run(1.0);
    notes.noteOn(64, currentView, 3000.0, 1.0);
    EXPECT_EQ(notes.getSlot(64).position, 2100.5);
    notes.reset(windowStart);
    notes.noteOn(64, currentView, 3000.0, 1.0);
    EXPECT_EQ(notes.getSlot(64).position, 3000.0) << "after a reset the head counts again";

    // "One-shot" with no spread: the window start, whatever the head.
    notes.reset(windowStart);
    notes.setNoteEnvelope(0.0, 0.0, 1.0, 0.0, false, 0.0);
    notes.noteOn(70, currentView, 3333.0, 1.0);
    EXPECT_EQ(notes.getSlot(70).position, static_cast<double>(windowStart));

    // "One-shot" with 100 %: spread uniformly over the window by the voice's
    // generator; reproducible for a given seed. 1,024 starts into 8 bins of
    // 128 expected each; the bound is about 4.5 standard deviations.
    notes.setNoteEnvelope(0.0, 0.0, 1.0, 0.0, false, 100.0);
    auto drawStarts = [&](std::uint32_t seed)
    {
        notes.setGeneratorSeed(seed);
        std::vector<double> starts;
        for (int round = 0; round < 8; ++round)
        {
            notes.reset(windowStart);
            for (int note = 0; note < NoteVoices::noteCount; ++note)
            {
                notes.noteOn(note, currentView, 0.0, 1.0);
                starts.push_back(notes.getSlot(note).position);
            }
        }
        return starts;
    };
    const auto starts = drawStarts(NoteVoices::generatorSeedForSlot(3));
    std::array<int, 8> bins{};
    for (const double p : starts)
    {
        ASSERT_GE(p, static_cast<double>(windowStart));
        ASSERT_LT(p, static_cast<double>(windowEnd));
        bins[static_cast<std::size_t>((p - windowStart) / (windowEnd - windowStart) * 8.0)] += 1;
    }
    for (const int count : bins)
        EXPECT_NEAR(count, 128, 48);
    EXPECT_EQ(drawStarts(NoteVoices::generatorSeedForSlot(3)), starts);
    EXPECT_NE(drawStarts(NoteVoices::generatorSeedForSlot(4)), starts);
}

TEST_F(NoteVoicesTest, GeneratorSeedsDifferPerSlotAndAreNeverZero)
{
    EXPECT_EQ(NoteVoices::generatorSeedForSlot(0), 0x9e3779b9u);
    EXPECT_NE(NoteVoices::generatorSeedForSlot(1), NoteVoices::generatorSeedForSlot(2));
    // The slot whose product cancels the constant must not seed a stuck
    // generator. The multiplier is odd, so it has an inverse modulo 2^32
    // (Newton's iteration doubles the correct low bits each step).
    constexpr std::uint32_t multiplier = 747796405u;
    std::uint32_t inverse = multiplier;
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - multiplier * inverse;
    ASSERT_EQ(multiplier * inverse, 1u);
    const std::uint32_t cancelling = 0x9e3779b9u * inverse;
    EXPECT_EQ(NoteVoices::generatorSeedForSlot(cancelling), 1u);
}

TEST_F(NoteVoicesTest, ReadsMatchTheSharedCatmullRomKernel)
{
    // Notes read with the play heads' kernel, including reads whose four
    // samples wrap around the end of the buffer.
    std::uint32_t state = 12345u; // fixed seed
    for (std::uint32_t i = 0; i < capacity; ++i)
    {
        state = state * 1103515245u + 12345u;
        left[i] = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        right[i] = std::sin(0.003 * i);
    }
    struct Case
    {
        std::uint32_t start;
        std::uint32_t end;
        double head;
        double rate;
    };
    const Case cases[] = {
        {1000, 5000, 1234.37, 1.0}, {1000, 5000, 4000.9, -0.731}, {9990, 10000, 9995.25, 1.5}};
    for (const auto& c : cases)
    {
        currentView = view(c.start, c.end);
        notes.reset(c.start);
        notes.noteOn(60, currentView, c.head, c.rate);
        for (int k = 0; k < 40; ++k)
        {
            const double position = notes.getSlot(60).position;
            const bool crossfading = notes.getSlot(60).xfadeActive;
            const Frame f = run(c.rate);
            if (crossfading)
                continue;
            EXPECT_NEAR(f.left, readCatmullRom(left.data(), capacity, position), 1e-12)
                << "position " << position;
            EXPECT_NEAR(f.right, readCatmullRom(right.data(), capacity, position), 1e-12)
                << "position " << position;
        }
    }
}

TEST_F(NoteVoicesTest, BlockProcessingMatchesFrameProcessing)
{
    // Two identical note sets, one run per frame and one per block, through
    // attacks, releases ending mid-block, seam crossfades in a short window,
    // both directions and retriggers. Outputs may differ only by the rounding
    // of the summing order; positions, levels and the last note position
    // (which decides "Mellotron" starts) must be identical.
    std::uint32_t state = 777u; // fixed seed
    auto random = [&state](std::uint32_t range)
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    for (std::uint32_t i = 0; i < capacity; ++i)
    {
        left[i] = std::sin(0.02 * i) + 0.1 * std::cos(0.7 * i);
        right[i] = std::cos(0.013 * i);
    }
    currentView = view(1000, 1300);
    NoteVoices perFrame;
    NoteVoices perBlock;
    for (NoteVoices* n : {&perFrame, &perBlock})
    {
        n->prepare(rate48k);
        n->setGeneratorSeed(NoteVoices::generatorSeedForSlot(5));
        n->reset(1000);
        // 2 ms attack, 3 ms decay, 4 ms release (96, 144, 192 frames): stages
        // end inside blocks.
        n->setNoteEnvelope(0.002, 0.003, 0.6, 0.004, true, 0.0);
    }
    const double rates[] = {1.0, -0.7, 2.3, 0.5, -3.0, 1.0 / 3.0};
    std::vector<double> frameLeft(256);
    std::vector<double> frameRight(256);
    std::vector<double> blockLeft(256);
    std::vector<double> blockRight(256);
    for (int block = 0; block < 300; ++block)
    {
        // Varying block lengths, so notes released in different blocks end on
        // different frames of a later block. Blocks 251 and 271 follow a
        // release of every note (4 ms, then 0 ms): the list empties inside the
        // block and on its first frame.
        const bool afterReleaseAll = block == 251 || block == 271;
        const auto frames = afterReleaseAll ? 256u : static_cast<std::uint32_t>(50 + random(207));
        const double rate = rates[block % 6];
        const int ons = afterReleaseAll ? 0 : static_cast<int>(random(4));
        for (int k = 0; k < ons; ++k)
        {
            const int note = 40 + static_cast<int>(random(40));
            perFrame.noteOn(note, currentView, 1100.0, rate);
            perBlock.noteOn(note, currentView, 1100.0, rate);
        }
        const int offs = static_cast<int>(random(4));
        for (int k = 0; k < offs; ++k)
        {
            const int note = 40 + static_cast<int>(random(40));
            perFrame.noteOff(note);
            perBlock.noteOff(note);
        }
        if (block == 250 || block == 270)
        {
            for (NoteVoices* n : {&perFrame, &perBlock})
            {
                n->setNoteEnvelope(0.002, 0.003, 0.6, block == 250 ? 0.004 : 0.0, true, 0.0);
                for (int note = 0; note < NoteVoices::noteCount; ++note)
                    n->noteOff(note);
            }
            ASSERT_GT(perFrame.getActiveCount(), 0) << "nothing to release at block " << block;
        }
        for (std::uint32_t f = 0; f < frames; ++f)
        {
            frameLeft[f] = 0.25;
            frameRight[f] = -0.25;
            perFrame.processFrame(currentView, rate, 0.001, frameLeft[f], frameRight[f]);
            blockLeft[f] = 0.25;
            blockRight[f] = -0.25;
        }
        perBlock.processBlock(currentView, rate, 0.001, blockLeft.data(), blockRight.data(),
                              frames);
        for (std::uint32_t f = 0; f < frames; ++f)
        {
            ASSERT_NEAR(blockLeft[f], frameLeft[f], 1e-12) << "block " << block << " frame " << f;
            ASSERT_NEAR(blockRight[f], frameRight[f], 1e-12) << "block " << block << " frame " << f;
        }
        ASSERT_EQ(perBlock.getActiveCount(), perFrame.getActiveCount()) << "block " << block;
        ASSERT_EQ(perBlock.isNotePositionValid(), perFrame.isNotePositionValid());
        ASSERT_EQ(perBlock.getLastNotePosition(), perFrame.getLastNotePosition())
            << "block " << block;
        for (int note = 0; note < NoteVoices::noteCount; ++note)
        {
            const NoteSlot& a = perFrame.getSlot(note);
            const NoteSlot& b = perBlock.getSlot(note);
            ASSERT_EQ(a.active, b.active) << "note " << note;
            ASSERT_EQ(a.position, b.position) << "note " << note;
            ASSERT_EQ(a.level, b.level) << "note " << note;
            ASSERT_EQ(a.xfadeActive, b.xfadeActive) << "note " << note;
        }
    }
}

TEST_F(NoteVoicesTest, WindowChangeWrapsNotesAndBadNotesAreRefused)
{
    notes.noteOn(60, currentView, 4500.0, 1.0);
    run(1.0);
    ASSERT_EQ(notes.getSlot(60).position, 4501.0);
    notes.wrapIntoWindow(1000, 2000);
    EXPECT_EQ(notes.getSlot(60).position, 1501.0);
    EXPECT_EQ(notes.getLastNotePosition(), 1501.0);
    notes.wrapIntoWindow(3000, 3000);
    EXPECT_EQ(notes.getSlot(60).position, 3000.0) << "an empty window maps to its start";

    EXPECT_FALSE(notes.noteOn(128, currentView, 0.0, 1.0));
    EXPECT_FALSE(notes.noteOn(-1, currentView, 0.0, 1.0));
    EXPECT_FALSE(notes.noteOff(128));
    EXPECT_EQ(notes.getActiveCount(), 1);

    // Many notes at once: removal in any order keeps the list consistent.
    for (int note = 0; note < NoteVoices::noteCount; ++note)
        notes.noteOn(note, currentView, 2000.0, 1.0);
    EXPECT_EQ(notes.getActiveCount(), 128);
    for (int note = 0; note < NoteVoices::noteCount; note += 3)
        notes.noteOff(note);
    run(1.0);
    EXPECT_EQ(notes.getActiveCount(), 128 - 43);
    EXPECT_FALSE(notes.getSlot(0).active);
    EXPECT_TRUE(notes.getSlot(1).active);
    EXPECT_EQ(run(1.0).left, 128.0 - 43.0) << "every remaining note sounds once";
}

} // namespace
} // namespace vesk
