// Recording, measured on the tape: the record head 8 frames behind the play
// head, the 10 ms ramp-in and ramp-out shapes, the post-roll, "Once" mode,
// overdub, and recording at other speeds.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vesk::test
{
namespace
{

constexpr double rate = 48000.0;
constexpr std::uint32_t rampFrames = 480; // 10 ms at 48 kHz

// A loop of capacity 1 s whose window [4,800, 28,800) starts 0.1 s in.
struct VoiceRecording : ::testing::Test
{
    static constexpr std::uint32_t windowStart = 4800;
    static constexpr std::uint32_t windowLength = 24000;

    EngineHarness h{rate, 1024};
    VoiceHandle loop = h.addLoop(1.0, windowStart / rate, windowLength / rate);

    /// Where the input of frame t lands when recording and playback start at
    /// frame 0 with the head at the window start: 8 frames behind the head,
    /// wrapped into the window.
    static std::uint32_t tapeIndex(std::uint64_t t)
    {
        const auto behind = static_cast<std::int64_t>(t) - 8;
        const std::int64_t wrapped = ((behind % windowLength) + windowLength) % windowLength;
        return windowStart + static_cast<std::uint32_t>(wrapped);
    }
};

double rampX(std::uint32_t count)
{
    return static_cast<double>(count) / (rampFrames - 1) * std::numbers::pi / 2.0;
}

TEST_F(VoiceRecording, RecordHeadTrailsThePlayHeadByEightFramesAtUnityRate)
{
    h.setInput([](std::uint64_t t) { return 1e-4 * static_cast<double>(t + 1); },
               [](std::uint64_t t) { return -2e-4 * static_cast<double>(t + 1); });
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    h.run(10000);
    const auto& left = h.storage(loop).left;
    const auto& right = h.storage(loop).right;
    for (std::uint64_t t = rampFrames; t < 10000; ++t)
    {
        ASSERT_EQ(left[tapeIndex(t)], 1e-4 * static_cast<double>(t + 1)) << "frame " << t;
        ASSERT_EQ(right[tapeIndex(t)], -2e-4 * static_cast<double>(t + 1)) << "frame " << t;
    }
    // The first 8 inputs wrapped round to the end of the window.
    EXPECT_EQ(tapeIndex(0), windowStart + windowLength - 8);
    EXPECT_NEAR(left[tapeIndex(7)], std::sin(rampX(7)) * 8e-4, 1e-15);
    EXPECT_EQ(left[windowStart + 10000 - 8], 0.0) << "nothing ahead of the record head";
}

TEST_F(VoiceRecording, RampInShapesOfKeepAndWriteOver480Frames)
{
    // Write shape: input 1 onto an empty tape. Keep shape: input 0 onto a
    // tape of ones. Keep setting 0.5, write setting 1.
    struct Case
    {
        const char* what;
        double tape;
        double input;
    };
    const Case cases[] = {{"write ramps in with sin", 0.0, 1.0},
                          {"keep ramps from 1 with cos + sin x keep", 1.0, 0.0}};
    for (const Case& c : cases)
    {
        EngineHarness fresh{rate, 1024};
        const VoiceHandle voice = fresh.addLoop(1.0, windowStart / rate, windowLength / rate);
        auto& tape = fresh.storage(voice).left;
        std::fill(tape.begin(), tape.end(), c.tape);
        fresh.setInput([&](std::uint64_t) { return c.input; });
        ASSERT_EQ(fresh.engine.setBufferKeepGain(voice, 0.5), EngineStatus::ok);
        ASSERT_EQ(fresh.engine.transport(voice, 4), EngineStatus::ok);
        fresh.run(2000);
        for (std::uint32_t t = 0; t < 1000; ++t)
        {
            const double x = rampX(std::min(t, rampFrames - 1));
            // Writes clamp the keep gain to 0..1: cos + 0.5 sin exceeds 1 early on.
            const double keep =
                t < rampFrames ? std::min(1.0, std::cos(x) + std::sin(x) * 0.5) : 0.5;
            const double write = t < rampFrames ? std::sin(x) : 1.0;
            ASSERT_NEAR(tape[tapeIndex(t)], keep * c.tape + write * c.input, 1e-12)
                << c.what << ", frame " << t;
        }
    }
}

TEST_F(VoiceRecording, PostRollOfATenthSecondWrites4800FramesThenRampsOut)
{
    h.setInput([](std::uint64_t) { return 1.0; });
    ASSERT_EQ(h.engine.setRecordFadeTime(loop, 0.1), EngineStatus::ok);
    constexpr std::uint64_t stop = 2000;
    h.run(8000, {{0, [&](LoopEngine& e) { e.transport(loop, 4); }},
                 {stop, [&](LoopEngine& e) { e.transport(loop, 5); }}});

    const auto stopping = eventsOfKind(h.events, EngineEventKind::recordStopping);
    const auto finished = eventsOfKind(h.events, EngineEventKind::recordFinished);
    ASSERT_EQ(stopping.size(), 1u);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(stopping[0].time, stop);
    EXPECT_EQ(finished[0].time, stop + 4800 + rampFrames - 1);

    // The last write of the record head was frame stop - 1; the stop phase
    // writes frame stop + k one index further on for every k.
    const auto& tape = h.storage(loop).left;
    const std::uint32_t last = tapeIndex(stop - 1);
    for (std::uint32_t k = 0; k < 4800; ++k)
        ASSERT_EQ(tape[last + 1 + k], 1.0) << "post-roll frame " << k;
    for (std::uint32_t m = 0; m < rampFrames; ++m)
        ASSERT_NEAR(tape[last + 1 + 4800 + m], std::cos(rampX(m)), 1e-12) << "ramp-out " << m;
    EXPECT_EQ(tape[last + 1 + 4800 + rampFrames], 0.0) << "nothing after the ramp-out";
    EXPECT_EQ(h.engine.findVoice(loop)->getRecorder().getState(), RecorderState::idle);
}

TEST_F(VoiceRecording, OnceModeFinishesExactlyLFramesAfterItStarted)
{
    constexpr std::uint64_t start = 300;
    constexpr std::uint64_t length = 1000;
    ASSERT_EQ(h.engine.setContinuousRecord(loop, false), EngineStatus::ok);
    ASSERT_EQ(h.engine.setRecordLengthFrames(loop, 0), EngineStatus::invalidArgument);
    ASSERT_EQ(h.engine.setRecordLengthFrames(loop, length), EngineStatus::ok);
    h.run(4096, {{start, [&](LoopEngine& e) { e.transport(loop, 4); }}});
    const auto stopping = eventsOfKind(h.events, EngineEventKind::recordStopping);
    ASSERT_EQ(stopping.size(), 1u);
    EXPECT_EQ(stopping[0].time, start + length) << "although recording is still requested";
    // The record flag follows the finished recording, so the next record
    // press starts a new take instead of only clearing a stale flag.
    EXPECT_FALSE(h.engine.isRecording(loop).value);
    const auto flags = eventsOfKind(h.events, EngineEventKind::flagsChanged);
    ASSERT_EQ(flags.size(), 2u);
    // Blocks are split at frame 300, so the next block starts at 1,324.
    EXPECT_EQ(flags[1].time, 1324u) << "reported on the next block's first frame";
}

TEST_F(VoiceRecording, OverdubWithKeepHalfHalvesTheOldTakeUnderTheNewInput)
{
    auto& tape = h.storage(loop).left;
    const auto old = [](std::size_t i) { return 0.8 * std::sin(0.003 * static_cast<double>(i)); };
    for (std::size_t i = 0; i < tape.size(); ++i)
        tape[i] = old(i);
    const auto input = [](std::uint64_t t) { return 0.3 * std::cos(0.011 * double(t)); };
    h.setInput(input);
    ASSERT_EQ(h.engine.setBufferKeepGain(loop, 0.5), EngineStatus::ok);
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    h.run(6000);
    for (std::uint64_t t = rampFrames; t < 6000; t += 7)
    {
        const std::uint32_t j = tapeIndex(t);
        ASSERT_NEAR(tape[j], 0.5 * old(j) + input(t), 1e-12) << "frame " << t;
    }
}

TEST_F(VoiceRecording, RecordingWhilePlaybackIsStoppedLeavesTheTapeAlone)
{
    // Stopping playback (as the host transport does) keeps the record flag;
    // the tape must not pile the input onto the few frames under a parked
    // head.
    h.setInput([](std::uint64_t) { return 0.7; });
    h.run(3000, {{0, [&](LoopEngine& e) { e.transport(loop, 4); }},
                 {1500, [&](LoopEngine& e) { e.transport(loop, 3); }}});
    const std::vector<double> before = h.storage(loop).left;
    h.run(20000);
    EXPECT_TRUE(h.engine.isRecording(loop).value);
    EXPECT_EQ(h.storage(loop).left, before);
    for (double x : before)
        ASSERT_LE(x, 0.7 + 1e-12);
}

TEST_F(VoiceRecording, RecordPressDuringThePostRollLetsThePostRollFinish)
{
    h.setInput([](std::uint64_t) { return 1.0; });
    ASSERT_EQ(h.engine.setRecordFadeTime(loop, 0.1), EngineStatus::ok);
    h.run(12000, {{0, [&](LoopEngine& e) { e.transport(loop, 4); }},
                  {2000, [&](LoopEngine& e) { e.transport(loop, 5); }},
                  {3000, [&](LoopEngine& e) { e.transport(loop, 1); }}});
    const auto& tape = h.storage(loop).left;
    const std::uint32_t last = tapeIndex(1999);
    for (std::uint32_t k = 0; k < 4800; ++k)
        ASSERT_EQ(tape[last + 1 + k], 1.0) << "post-roll frame " << k;
    // The new take waited for the recorder to be idle, then started.
    const auto stopping = eventsOfKind(h.events, EngineEventKind::recordStopping);
    const auto finished = eventsOfKind(h.events, EngineEventKind::recordFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].time, 2000u + 4800 + rampFrames - 1);
    EXPECT_EQ(h.engine.findVoice(loop)->getRecorder().getState(), RecorderState::recording);
    EXPECT_EQ(stopping.size(), 1u);
}

TEST_F(VoiceRecording, OnePassContinuesExactlyAcrossTheWindowEnd)
{
    // "Once" for exactly one window: when the recording stops at the seam,
    // the gap between record head and play head and then everything beyond
    // the window end continue the input frame by frame, which is what the
    // old head reads while it fades out at every later wrap.
    const auto input = [](std::uint64_t t) { return 1e-5 * static_cast<double>(t + 1); };
    h.setInput(input);
    ASSERT_EQ(h.engine.setRecordFadeTime(loop, 0.1), EngineStatus::ok);
    ASSERT_EQ(h.engine.setContinuousRecord(loop, false), EngineStatus::ok);
    ASSERT_EQ(h.engine.setRecordLengthFrames(loop, windowLength), EngineStatus::ok);
    ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
    h.run(windowLength + 6000);
    const auto& tape = h.storage(loop).left;
    for (std::uint32_t j = windowLength - 20; j < windowLength + 4000; ++j)
    {
        // The tape holds input t at index t - 8; the first 8 inputs of the
        // take (ramped in from silence) lie under the window's last frames.
        double expected = input(j + 8);
        if (j >= windowLength - 8 && j < windowLength)
        {
            const std::uint32_t k = j - (windowLength - 8);
            expected += std::sin(rampX(k)) * input(k);
        }
        ASSERT_NEAR(tape[windowStart + j], expected, 1e-15) << "window frame " << j;
    }
    const BufferEntry entry = h.engine.getBufferEntry(loop).value;
    // The last write: 7 gap frames, then 4,800 + 479 frames on from the
    // window's last frame.
    EXPECT_GE(entry.recordedEnd, windowStart + windowLength - 1 + 4800 + rampFrames - 1 - 7)
        << "the written range covers the post-roll";
}

TEST_F(VoiceRecording, RecordingOverTheSeamGivesTheMirrorBeyondTheEndTheSameUpdate)
{
    // Keep 1: the second pass adds its input at the loop start and, from the
    // first wrap on, the same input one window length on. The mirror held
    // silence, so it holds the second pass alone; the loop start holds both.
    const auto input = [](std::uint64_t t) { return std::sin(0.001 * static_cast<double>(t)); };
    h.setInput(input);
    ASSERT_EQ(h.engine.setRecordFadeTime(loop, 0.1), EngineStatus::ok); // 4,800 frames
    h.run(windowLength * 3 / 2, {{0, [&](LoopEngine& e) { e.transport(loop, 4); }}});
    ASSERT_EQ(h.engine.transport(loop, 5), EngineStatus::ok);
    h.run(6000);
    const auto& tape = h.storage(loop).left;
    const std::uint32_t windowEnd = windowStart + windowLength;
    for (std::uint32_t k = 0; k < 4800; ++k)
    {
        ASSERT_EQ(tape[windowEnd + k], input(windowLength + 8 + k)) << "pre-roll frame " << k;
        if (k + 8 >= rampFrames) // the first pass past its ramp-in
        {
            ASSERT_EQ(tape[windowStart + k], input(8 + k) + input(windowLength + 8 + k))
                << "loop frame " << k;
        }
    }
    EXPECT_EQ(tape[windowEnd + 4800], 0.0) << "only the pre-roll length is mirrored";
    EXPECT_NE(tape[windowStart + 4800], 0.0);
}

TEST(VoiceVarispeedRecording, RecordedAtRateRReplaysAtItsPitchAtRateR)
{
    // A 300 Hz sine recorded at rate r sounds at 300 Hz when played at r, and
    // at 300 r Hz when played at 1: the writer put it on tape at speed r.
    const double rates[] = {0.5, 2.0, 3.0, -2.0};
    for (double r : rates)
    {
        EngineHarness h{rate, 1024};
        const VoiceHandle loop = h.addLoop(4.0, 1.0, 2.0);
        h.setInput([](std::uint64_t t)
                   { return 0.5 * std::sin(2.0 * std::numbers::pi * 300.0 * t / rate); });
        ASSERT_EQ(h.engine.setRate(loop, r), EngineStatus::ok);
        ASSERT_EQ(h.engine.transport(loop, 4), EngineStatus::ok);
        h.run(12000);
        ASSERT_EQ(h.engine.transport(loop, 5), EngineStatus::ok);
        h.run(2000);
        // Back to where the recording started, a little into it.
        const double from = r > 0 ? 1.0 + 0.05 : 1.0 + 2.0 - 0.05;
        ASSERT_EQ(h.engine.jumpToSeconds(loop, from), EngineStatus::ok);
        h.run(480);
        std::size_t begin = h.outLeft.size();
        h.run(4800);
        EXPECT_NEAR(zeroCrossingFrequency(h.outLeft, begin, h.outLeft.size(), rate), 300.0, 1.5)
            << "played at the recording rate " << r;
        ASSERT_EQ(h.engine.setRate(loop, r > 0 ? 1.0 : -1.0), EngineStatus::ok);
        ASSERT_EQ(h.engine.jumpToSeconds(loop, from), EngineStatus::ok);
        h.run(480);
        begin = h.outLeft.size();
        h.run(2400);
        EXPECT_NEAR(zeroCrossingFrequency(h.outLeft, begin, h.outLeft.size(), rate),
                    300.0 / std::abs(r), 1.5 / std::abs(r))
            << "played at unity after recording at " << r;
    }
}

} // namespace
} // namespace vesk::test
