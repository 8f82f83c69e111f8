// Playback, measured on audio: the loop seam, jumps and window changes under
// a playing head stay free of clicks at every rate and direction; stopping
// and starting fade and resume where playback stopped.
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

/// A loop holding one recorded pass of the sine, playing on at rate 1, panned
/// hard left so that the left output carries the played signal at unity gain
/// (the tape stage's saturation has unity slope at the zero crossings, where
/// the sine's steps are largest).
struct VoiceRecordedSine : ::testing::Test
{
    EngineHarness h{rate, 1024};
    VoiceHandle loop = h.addLoop(2.0, loopStart / rate, loopLength / rate);

    void SetUp() override
    {
        ASSERT_EQ(h.engine.setPan(loop, -1.0, 0.0), EngineStatus::ok);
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
        // The tape stage's DC blocker takes a little off low frequencies.
        EXPECT_GE(step, 0.85 * sineStep(r)) << "the sine plays at rate " << r;
        EXPECT_EQ(largestStep(h.outRight, from, to), 0.0) << "panned hard left";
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

// Playback start and stop, first on the heads themselves over a tape of
// constant level, where their output is their own gain.
struct HeadPairOnConstantTape : ::testing::Test
{
    static constexpr std::uint32_t capacity = 48000;
    std::vector<double> tape = std::vector<double>(capacity, 1.0);
    HeadPair heads;
    std::vector<double> out;

    void SetUp() override { heads.initialize(capacity, 0, 24000, rate, 0.01); }

    void run(int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            double left = 0.0;
            double right = 0.0;
            heads.processFrame(tape.data(), tape.data(), left, right);
            out.push_back(left);
        }
    }
};

TEST_F(HeadPairOnConstantTape, StopFadesOutAndStartResumesWhereItStoppedAfterAFadeIn)
{
    heads.setPlayEnabled(true);
    run(5000);
    EXPECT_EQ(out.back(), 1.0);
    heads.setPlayEnabled(false);
    EXPECT_EQ(heads.publishedPosition(), 5000.0);
    run(480);
    EXPECT_GT(out[5000 + 240], 0.2) << "fading out over 10 ms";
    EXPECT_GT(out[5000 + 479], 0.0) << "the last frame of the fade";
    run(1);
    EXPECT_EQ(out.back(), 0.0) << "silent after 480 frames";
    EXPECT_FALSE(heads.isRunning());
    EXPECT_EQ(heads.activeHead().position, 5000.0) << "parked where playback stopped";
    run(1000);
    heads.setPlayEnabled(true);
    const std::size_t restart = out.size();
    run(1000);
    EXPECT_EQ(out[restart], 0.0) << "fades in from silence";
    EXPECT_LT(out[restart + 240], 1.0);
    EXPECT_EQ(out[restart + 480], 1.0);
    EXPECT_EQ(heads.activeHead().position, 6000.0);
}

TEST_F(HeadPairOnConstantTape, StoppingWhileStillFadingInFadesOutFromThePresentLevel)
{
    heads.setPlayEnabled(true);
    run(60);
    heads.setPlayEnabled(false);
    run(1000);
    // The gain only ever moves by a fade step: no jump up to full level.
    EXPECT_LT(largestStep(out, 0, out.size()), 0.01);
    EXPECT_EQ(out.back(), 0.0);
}

TEST_F(HeadPairOnConstantTape, CutWhileStoppingStaysSilentAndResumesAtTheTarget)
{
    heads.setPlayEnabled(true);
    run(1000);
    heads.setPlayEnabled(false);
    run(100);
    heads.cut(12000.0, 1.0);
    run(1000);
    EXPECT_EQ(out.back(), 0.0) << "a stopped loop stays silent after a jump";
    EXPECT_FALSE(heads.isRunning());
    EXPECT_EQ(heads.activeHead().position, 12000.0);
    heads.setPlayEnabled(true);
    run(10);
    EXPECT_EQ(heads.activeHead().position, 12010.0);
}

TEST_F(HeadPairOnConstantTape, RestartDuringACrossfadeLeavesOneHeadPlaying)
{
    heads.setPlayEnabled(true);
    run(1000);
    heads.cut(15000.0, 1.0);
    run(100);
    heads.setPlayEnabled(false);
    run(50);
    heads.setPlayEnabled(true);
    run(1000);
    EXPECT_EQ(heads.activeHead().state, HeadState::playing);
    EXPECT_EQ(heads.inactiveHead().state, HeadState::stopped);
    EXPECT_EQ(out.back(), 1.0) << "one head, not two";
    EXPECT_LT(largestStep(out, 900, out.size()), 0.01);
}

TEST_F(HeadPairOnConstantTape, RedundantPlayDuringAWrapKeepsTheOldHeadFadingOut)
{
    heads.setWindow(0, 2400);
    heads.setPlayEnabled(true);
    run(2400 + 100);
    heads.setPlayEnabled(true);
    run(1000);
    EXPECT_EQ(heads.inactiveHead().state, HeadState::stopped);
    // Equal-power crossfade of a constant tape peaks at sqrt(2); two heads
    // turned back to full level would sum to 2 and stay there.
    EXPECT_LE(*std::max_element(out.begin(), out.end()), std::sqrt(2.0) + 1e-9);
    EXPECT_EQ(out.back(), 1.0);
}

// The same through the engine: positions, flags and events.
TEST(VoiceTransport, StopParksWithoutAWrapAndPlayResumesThere)
{
    EngineHarness h{rate, 64};
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    h.run(5000);
    ASSERT_EQ(h.engine.transport(loop, 3), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(h.engine.getPublishedPosition(loop).value.seconds, 5000.0 / rate);
    h.run(2000);
    EXPECT_EQ(h.engine.findVoice(loop)->getHeads().activeHead().position, 5000.0);
    EXPECT_EQ(h.engine.getWrapCount(loop).value, 0u) << "parking is not a wrap";
    EXPECT_TRUE(eventsOfKind(h.events, EngineEventKind::wrap).empty());
    ASSERT_EQ(h.engine.jumpToSeconds(loop, 0.25), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(h.engine.getPublishedPosition(loop).value.seconds, 0.25);
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    h.run(100);
    EXPECT_EQ(h.engine.findVoice(loop)->getHeads().activeHead().position, 0.25 * rate + 100.0);
}

} // namespace
} // namespace vesk::test
