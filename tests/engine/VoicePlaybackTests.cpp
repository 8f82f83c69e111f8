// Playback, measured on audio: the loop seam, jumps and window changes under
// a playing head stay free of clicks at every rate and direction; stopping
// and starting fade and resume where playback stopped.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vesk::test
{
namespace
{

constexpr double rate = 48000.0;
constexpr double amplitude = 0.5;
// Not a whole number of periods per loop, so the loop's two ends do not
// meet in phase: only the crossfade can hide the seam.
constexpr double frequency = 437.3;
constexpr std::uint32_t loopStart = 24000; // 0.5 s: room before the window
constexpr std::uint32_t loopLength = 12000;

double sine(std::uint64_t t)
{
    return amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(t) / rate);
}

/// The largest step of the recorded sine played at |rate| r.
double sineStep(double r)
{
    return amplitude * 2.0 * std::numbers::pi * frequency * std::abs(r) / rate;
}

// An equal-power crossfade of two reads of the same sine at different phases
// reaches up to sqrt(2) of the sine's level, and its gain curves add their own
// slope: a step within 1.6 times the sine's own is a smooth seam. A click
// (the two ends butted together) jumps by up to twice the amplitude, more
// than 15 times the sine's step at this frequency.
constexpr double seamBound = 1.6;

/// A loop holding one recorded pass of the sine, playing on at rate 1.
struct VoiceRecordedSine : ::testing::Test
{
    EngineHarness h{rate, 1024};
    VoiceHandle loop = h.addLoop(2.0, loopStart / rate, loopLength / rate);

    void SetUp() override
    {
        h.setInput(sine);
        ASSERT_EQ(h.engine.setContinuousRecord(loop, false), EngineStatus::ok);
        ASSERT_EQ(h.engine.setRecordLengthFrames(loop, loopLength), EngineStatus::ok);
        ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
        h.run(loopLength + 2000);
        ASSERT_EQ(h.engine.findVoice(loop)->getRecorder().getState(), RecorderState::idle);
        h.setInput([](std::uint64_t) { return 0.0; });
    }

    std::uint64_t wraps() { return h.engine.getWrapCount(loop).value; }
};

TEST_F(VoiceRecordedSine, SeamIsSmoothForManyWrapsAtEveryRateAndDirection)
{
    const double rates[] = {0.5, 1.0, 2.0, -0.5, -1.0, -2.0};
    for (double r : rates)
    {
        ASSERT_EQ(h.engine.setRate(loop, r), EngineStatus::ok);
        h.run(2000); // past the change of speed
        const std::uint64_t wrapsBefore = wraps();
        const std::size_t from = h.outLeft.size();
        h.run(static_cast<std::uint64_t>(6.5 * loopLength / std::abs(r)));
        const std::size_t to = h.outLeft.size();
        EXPECT_GE(wraps() - wrapsBefore, 6u) << "rate " << r;
        const double step = largestStep(h.outLeft, from, to);
        EXPECT_LE(step, seamBound * sineStep(r)) << "rate " << r;
        EXPECT_GE(step, 0.9 * sineStep(r)) << "the sine plays at rate " << r;
        EXPECT_LE(largestStep(h.outRight, from, to), seamBound * sineStep(r)) << "rate " << r;
    }
}

TEST_F(VoiceRecordedSine, JumpsAndWindowChangesUnderAPlayingHeadAreSmooth)
{
    struct Case
    {
        const char* what;
        std::function<void(LoopEngine&)> action;
    };
    const Case cases[] = {
        {"jump to a fraction", [&](LoopEngine& e) { e.jumpToFraction(loop, 0.37); }},
        {"jump to seconds", [&](LoopEngine& e) { e.jumpToSeconds(loop, 0.61); }},
        {"seek", [&](LoopEngine& e) { e.seekFraction(loop, 0.9); }},
        {"window without the head",
         [&](LoopEngine& e)
         {
             const double head = h.engine.getPublishedPosition(loop).value.seconds;
             const double start = head < 0.625 ? 0.63 : 0.51;
             e.queueLoopWindow(loop, start, start + 0.05);
         }},
        {"window around the head",
         [&](LoopEngine& e)
         {
             const double head = h.engine.getPublishedPosition(loop).value.seconds;
             e.queueLoopWindow(loop, head - 0.02, head + 0.03);
         }},
        {"whole window back", [&](LoopEngine& e) { e.queueLoopWindow(loop, 0.5, 0.75); }},
    };
    for (const Case& c : cases)
    {
        const std::size_t from = h.outLeft.size();
        h.run(6000, {{h.engine.getSampleClock() + 1000, c.action}});
        EXPECT_LE(largestStep(h.outLeft, from, h.outLeft.size()), seamBound * sineStep(1.0))
            << c.what;
    }
    EXPECT_EQ(h.engine.getLastCommandError(), EngineStatus::ok);
}

TEST_F(VoiceRecordedSine, WindowWithoutTheHeadCutsToTheWrappedPosition)
{
    h.run(100);
    const Voice* voice = h.engine.findVoice(loop);
    const double head = voice->getHeads().activeHead().position;
    // A window of 1,000 frames starting 3,500 frames past the head: the head
    // is outside, so it cuts to start + (head - start) mod 1,000.
    const double start = std::floor(head) + 3500.0;
    ASSERT_EQ(h.engine.queueLoopWindow(loop, start / rate, (start + 1000.0) / rate),
              EngineStatus::ok);
    EngineBlock block;
    std::vector<double> in(1), out(2);
    block = {in.data(), in.data(), out.data(), out.data() + 1, 1};
    ASSERT_EQ(h.engine.process(block), EngineStatus::ok);
    const double expected = start + std::fmod(head - start + 3500.0 * 1000.0, 1000.0);
    // The cut happened before the frame; the new head has moved on by one.
    EXPECT_DOUBLE_EQ(voice->getHeads().activeHead().position, expected + 1.0);
    EXPECT_EQ(voice->getHeads().activeHead().state, HeadState::fadeIn);
    EXPECT_EQ(voice->getHeads().inactiveHead().state, HeadState::fadeOut);
}

TEST_F(VoiceRecordedSine, BackwardWrapStartsTheNewHeadAtTheWindowEnd)
{
    ASSERT_EQ(h.engine.setRate(loop, -1.0), EngineStatus::ok);
    const std::uint64_t before = wraps();
    while (wraps() == before)
        h.run(1);
    const PlayHead& head = h.engine.findVoice(loop)->getHeads().activeHead();
    EXPECT_EQ(head.position, double(loopStart + loopLength));
    EXPECT_EQ(head.state, HeadState::fadeIn);
    EXPECT_EQ(head.rate, -1.0);
}

TEST_F(VoiceRecordedSine, ZeroFadeTimeMakesTheSeamOneFrameLong)
{
    ASSERT_EQ(h.engine.setFadeTime(loop, 0.0), EngineStatus::ok);
    const std::uint64_t before = wraps();
    while (wraps() == before)
        h.run(1);
    const HeadPair& heads = h.engine.findVoice(loop)->getHeads();
    EXPECT_EQ(heads.inactiveHead().state, HeadState::fadeOut);
    h.run(1);
    EXPECT_EQ(heads.activeHead().state, HeadState::playing);
    EXPECT_EQ(heads.inactiveHead().state, HeadState::stopped);
}

// Playback start and stop on a tape of constant level, where the output is
// the heads' own gain.
struct VoiceConstantTape : ::testing::Test
{
    EngineHarness h{rate, 64};
    VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);

    void SetUp() override
    {
        std::fill(h.storage(loop).left.begin(), h.storage(loop).left.end(), 1.0);
        std::fill(h.storage(loop).right.begin(), h.storage(loop).right.end(), 1.0);
    }
};

TEST_F(VoiceConstantTape, StopFadesOutAndStartResumesWhereItStoppedAfterAFadeIn)
{
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    h.run(5000);
    EXPECT_EQ(h.outLeft.back(), 1.0);
    ASSERT_EQ(h.engine.transport(loop, 3), EngineStatus::ok);
    const double stoppedAt = h.engine.findVoice(loop)->getHeads().activeHead().position;
    EXPECT_EQ(stoppedAt, 5000.0);
    h.run(481);
    EXPECT_GT(h.outLeft[5000 + 240], 0.2) << "fading out over 10 ms";
    EXPECT_EQ(h.outLeft.back(), 0.0) << "silent after the fade";
    h.run(1000);
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    EXPECT_EQ(h.engine.findVoice(loop)->getHeads().activeHead().position, stoppedAt);
    const std::size_t restart = h.outLeft.size();
    h.run(1000);
    EXPECT_EQ(h.outLeft[restart], 0.0) << "fades in from silence";
    EXPECT_LT(h.outLeft[restart + 100], 1.0);
    EXPECT_EQ(h.outLeft[restart + 480], 1.0);
    EXPECT_EQ(h.engine.findVoice(loop)->getHeads().activeHead().position, stoppedAt + 1000.0);
    EXPECT_EQ(h.engine.getWrapCount(loop).value, 0u) << "parking is not a wrap";
    EXPECT_TRUE(eventsOfKind(h.events, EngineEventKind::wrap).empty());
}

TEST_F(VoiceConstantTape, StoppingWhileStillFadingInFadesOutFromThePresentLevel)
{
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    h.run(100, {{60, [&](LoopEngine& e) { e.transport(loop, 3); }}});
    h.run(1000);
    // The gain only ever moves by a fade step: no jump up to full level.
    EXPECT_LT(largestStep(h.outLeft, 0, h.outLeft.size()), 0.01);
    EXPECT_EQ(h.outLeft.back(), 0.0);
}

TEST_F(VoiceConstantTape, JumpWhileStoppingStaysStoppedAndResumesAtTheTarget)
{
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    h.run(2000, {{1000, [&](LoopEngine& e) { e.transport(loop, 3); }},
                 {1100, [&](LoopEngine& e) { e.jumpToSeconds(loop, 0.25); }}});
    EXPECT_EQ(h.outLeft.back(), 0.0) << "a stopped loop stays silent after a jump";
    const HeadPair& heads = h.engine.findVoice(loop)->getHeads();
    EXPECT_FALSE(heads.isRunning());
    EXPECT_EQ(heads.activeHead().position, 0.25 * rate);
    EXPECT_DOUBLE_EQ(h.engine.getPublishedPosition(loop).value.seconds, 0.25);
}

TEST_F(VoiceConstantTape, RestartDuringACrossfadeLeavesOneHeadPlaying)
{
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    h.run(2000, {{1000, [&](LoopEngine& e) { e.jumpToSeconds(loop, 0.3); }},
                 {1100, [&](LoopEngine& e) { e.transport(loop, 3); }},
                 {1150, [&](LoopEngine& e) { e.transport(loop, 2); }}});
    const HeadPair& heads = h.engine.findVoice(loop)->getHeads();
    EXPECT_EQ(heads.activeHead().state, HeadState::playing);
    EXPECT_EQ(heads.inactiveHead().state, HeadState::stopped);
    EXPECT_EQ(h.outLeft.back(), 1.0) << "one head, not two";
    EXPECT_LT(largestStep(h.outLeft, 900, 2000), 0.01);
}

TEST_F(VoiceConstantTape, RedundantPlayDuringAWrapKeepsTheOldHeadFadingOut)
{
    ASSERT_EQ(h.engine.setLoopLength(loop, 0.05), EngineStatus::ok);
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    h.run(2400 + 100, {{2500, [&](LoopEngine& e) { e.transport(loop, 2); }}});
    h.run(1000);
    const HeadPair& heads = h.engine.findVoice(loop)->getHeads();
    EXPECT_EQ(heads.inactiveHead().state, HeadState::stopped);
    EXPECT_LE(h.outLeft.back(), 1.0 + 1e-12);
}

} // namespace
} // namespace vesk::test
