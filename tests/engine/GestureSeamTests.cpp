// Seams under a musician's gestures, measured on real audio: moving the
// window while recording, overdubbing across the loop seam, a host stop and
// start in the middle of a take, and jumps or wraps while a crossfade still
// runs. Steps are measured against the signal's own largest step.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::test
{
namespace
{

constexpr double rate = 48000.0;

// A sine whose period (97 frames, about 495 Hz) divides none of the loop
// lengths below, so a splice anywhere shows as a step.
constexpr double sinePeriod = 97.0;
constexpr double amplitude = 0.5;

double sine(std::uint64_t t)
{
    return amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / sinePeriod);
}

// The largest step a sampled sine of this period and amplitude takes.
double sineOwnStep(double period)
{
    return 2.0 * amplitude * std::sin(std::numbers::pi / period);
}

TEST(GestureSeams, MovingTheWindowWhileRecordingWritesInsideTheNewWindowAtOnce)
{
    // Record in [0 s, 1 s), then move the window to [2 s, 3 s): the next
    // second of input belongs inside the new window and nowhere else.
    EngineHarness h{rate, 512};
    const VoiceHandle loop = h.addLoop(4.0, 0.0, 1.0);
    const std::uint64_t move = 24000;
    h.setInput([&](std::uint64_t t) { return t < move ? 0.0 : 1.0; });
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    h.run(move + 48000, {{move, [&](LoopEngine& e)
                          { ASSERT_EQ(e.queueLoopWindow(loop, 2.0, 3.0), EngineStatus::ok); }}});

    const auto& tape = h.storage(loop).left;
    std::size_t outside = 0;
    for (std::size_t j = 0; j < 96000; ++j)
        outside += tape[j] != 0.0 ? 1 : 0;
    std::size_t inside = 0;
    for (std::size_t j = 96000; j < 144000; ++j)
        inside += tape[j] != 0.0 ? 1 : 0;
    EXPECT_EQ(outside, 0u) << "input written outside the new window";
    EXPECT_EQ(inside, 48000u) << "one second of input fills the new one-second window";
}

// A loop of 0.5 s inside 2 s of tape that holds one continuous sine, so the
// tape beyond the window end continues the loop's end as a post-roll would.
// 24,000 frames are 247 periods and 41 frames: the loop start is 41 frames
// off the phase of what follows its end.
struct TapedSeam : ::testing::Test
{
    static constexpr std::uint32_t windowStart = 12000;
    static constexpr std::uint32_t windowLength = 24000;
    static constexpr std::uint32_t windowEnd = windowStart + windowLength;

    EngineHarness h{rate, 512};
    VoiceHandle loop = h.addLoop(2.0, windowStart / rate, windowLength / rate);

    void SetUp() override
    {
        auto& tape = h.storage(loop);
        for (std::size_t j = 0; j < tape.left.size(); ++j)
            tape.left[j] = tape.right[j] = sine(j);
        ASSERT_EQ(h.engine.setPlaybackEnabled(loop, true), EngineStatus::ok);
    }

    /// Largest output step around the next wrap (the first 2,000 frames
    /// after it and 100 before), after playing on to it.
    double nextSeamStep()
    {
        const std::uint64_t wraps = h.engine.getWrapCount(loop).value;
        while (h.engine.getWrapCount(loop).value == wraps)
            h.run(256);
        const std::size_t wrapAt = h.outLeft.size() - 256;
        h.run(2400);
        return largestStep(h.outLeft, wrapAt - 100, wrapAt + 2256);
    }
};

TEST_F(TapedSeam, OverdubbingSilenceWithKeepOneAcrossTheSeamLeavesTheAudioUnchanged)
{
    const double ownStep = sineOwnStep(sinePeriod) * std::sqrt(0.5); // centre pan
    const double seamBefore = nextSeamStep();
    EXPECT_LT(seamBefore, 1.5 * ownStep) << "the first take's seam is clean";
    const std::vector<double> tapeBefore = h.storage(loop).left;

    // Overdub silence from the middle of the loop, across the seam, with a
    // short record fade (a pre-roll of 96 frames) and keep 1.
    h.setInput([](std::uint64_t) { return 0.0; });
    ASSERT_EQ(h.engine.setRecordFadeTime(loop, 0.002), EngineStatus::ok);
    ASSERT_EQ(h.engine.setBufferKeepGain(loop, 1.0), EngineStatus::ok);
    ASSERT_EQ(h.engine.jumpToSeconds(loop, (windowStart + windowLength / 2) / rate),
              EngineStatus::ok);
    h.run(2000);
    ASSERT_EQ(h.engine.setRecordEnabled(loop, true), EngineStatus::ok);
    h.run(windowLength);
    ASSERT_EQ(h.engine.setRecordEnabled(loop, false), EngineStatus::ok);
    h.run(2000);

    const auto& tape = h.storage(loop).left;
    double largestChange = 0.0;
    for (std::size_t j = 0; j < tape.size(); ++j)
        largestChange = std::max(largestChange, std::abs(tape[j] - tapeBefore[j]));
    EXPECT_EQ(largestChange, 0.0) << "silence overdubbed with keep 1 changed the tape";
    const double seamAfter = nextSeamStep();
    EXPECT_LT(seamAfter, 1.5 * ownStep)
        << "seam step " << seamAfter / ownStep << "x the signal's own (before the overdub "
        << seamBefore / ownStep << "x)";
}

TEST(GestureSeams, HostStopAndStartWhileRecordingWritesNothingTwiceAndJoinsWithoutAStep)
{
    // Overdub a sine onto silence, keep 1, with a host stop of 0.1 s in the
    // middle of the take, as DAW sync does (stop = playback off, record on).
    EngineHarness h{rate, 256};
    const VoiceHandle loop = h.addLoop(2.0, 0.0, 1.0);
    // Offset to stay positive: a stretch written twice would rise above the
    // amplitude whatever the phases of its two layers.
    h.setInput([](std::uint64_t t) { return 0.5 * (amplitude + sine(t)); });
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    h.run(36000,
          {{12000, [&](LoopEngine& e) { ASSERT_EQ(e.transport(loop, 3), EngineStatus::ok); }},
           {16800, [&](LoopEngine& e) { ASSERT_EQ(e.transport(loop, 2), EngineStatus::ok); }}});
    ASSERT_EQ(h.engine.transport(loop, 5), EngineStatus::ok);
    h.run(2000);

    const auto& tape = h.storage(loop).left;
    double peak = 0.0;
    for (std::size_t j = 0; j < 30000; ++j)
        peak = std::max(peak, std::abs(tape[j]));
    EXPECT_LE(peak, amplitude * (1.0 + 1e-9)) << "a stretch of tape was recorded twice";
    const double ownStep = 0.5 * sineOwnStep(sinePeriod);
    const double step = largestStep(tape, 1, 30000);
    EXPECT_LT(step, 1.5 * ownStep)
        << "the resumed take joins with a step of " << step / ownStep << "x the signal's own";
}

// A loop in 2 s of tape filled with a cosine of period 100 frames, played
// from its start. Jumps land a quarter period off the head's phase, so two
// heads crossfade in quadrature and their sum keeps the signal's level.
constexpr double cosinePeriod = 100.0;

VoiceHandle playCosineLoop(EngineHarness& h, double lengthSeconds, double fadeSeconds)
{
    const VoiceHandle loop = h.addLoop(2.0, 0.0, lengthSeconds, fadeSeconds);
    auto& tape = h.storage(loop);
    for (std::size_t j = 0; j < tape.left.size(); ++j)
    {
        tape.left[j] =
            amplitude * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / cosinePeriod);
        tape.right[j] = tape.left[j];
    }
    EXPECT_EQ(h.engine.setPlaybackEnabled(loop, true), EngineStatus::ok);
    return loop;
}

// The cosine's own largest output step at centre pan.
double cosineOwnStep()
{
    return 2.0 * amplitude * std::sin(std::numbers::pi / cosinePeriod) * std::sqrt(0.5);
}

TEST(CrossfadeCuts, JumpsDuringARunningCrossfadeDoNotClick)
{
    struct Case
    {
        const char* what;
        int jumps;
        std::uint64_t apart; // frames between jumps
    };
    const Case cases[] = {{"a single jump", 1, 0},
                          {"two jumps 192 frames apart", 2, 192},
                          {"two jumps 64 frames apart", 2, 64},
                          {"three jumps 128 frames apart", 3, 128}};
    for (const Case& c : cases)
    {
        EngineHarness h{rate, 64};
        const VoiceHandle loop = playCosineLoop(h, 2.0, 0.01);
        const std::uint64_t first = 4800;
        std::vector<TimedEvent> jumps;
        for (int k = 0; k < c.jumps; ++k)
        {
            // Jump k lands 100 (k + 1) + 0.25 periods ahead of the head: a
            // quarter period off its phase.
            jumps.push_back(
                {first + static_cast<std::uint64_t>(k) * c.apart, [loop, k](LoopEngine& e)
                 {
                     const double head = e.findVoice(loop)->getHeads().activeHead().position;
                     const double target = std::fmod(head + 25.0 + 10000.0 * (k + 1), 96000.0);
                     ASSERT_EQ(e.jumpToSeconds(loop, target / rate), EngineStatus::ok);
                 }});
        }
        h.run(first + 3000, std::move(jumps));
        const double step = largestStep(h.outLeft, first - 500, first + 3000);
        EXPECT_LT(step, 1.5 * cosineOwnStep())
            << c.what << ": step " << step / cosineOwnStep() << "x the signal's own";
    }
}

TEST(CrossfadeCuts, FadeLongerThanTheLoopWrapsWithoutClicks)
{
    // A loop of 10,025 frames (100.25 periods, so each wrap turns the phase a
    // quarter) plays with a 10 ms fade; then the fade becomes 0.5 s, longer
    // than the loop: the head leaving at the next wrap is still fading out at
    // the wrap after it.
    EngineHarness h{rate, 64};
    const VoiceHandle loop = playCosineLoop(h, 10025.0 / rate, 0.01);
    h.run(24000);
    ASSERT_EQ(h.engine.setFadeTime(loop, 0.5), EngineStatus::ok);
    h.run(48000);
    ASSERT_GE(h.engine.getWrapCount(loop).value, 6u);
    const double step = largestStep(h.outLeft, 1000, h.outLeft.size());
    EXPECT_LT(step, 1.5 * cosineOwnStep())
        << "step " << step / cosineOwnStep() << "x the signal's own";
}

} // namespace
} // namespace vesk::test
