// The processor driven directly: start-up, loop numbering, recording with
// the record toggle, threshold arms, the record chain, the first-pass trim,
// block splitting, MIDI dispatch and DAW Sync.
#include "CapturingLogger.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

// A sample of a hz-hertz sine at the given rate; at 1 kHz and 48 kHz a period is 48 frames, so
// frame 12 gives 0.5 x sin(π/2) = 0.5.
float sine(long long frame, double hz = 1000.0, double amplitude = 0.5, double rate = 48000.0)
{
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / rate));
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    // The range is [from, to); an empty range divides by 1 and returns 0 rather than dividing by
    // zero.
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, to - from)));
}

/// Changes a loop's settings the way the editor does (through the control
/// pipeline) and lets one block apply them.
void editSettings(ProcessorHarness& h, VoiceHandle loop, const std::function<void(LoopSettings&)>& edit)
{
    // Starts from the settings the control pipeline has already published for the loop, so
    // successive edits build on each other, and falls back to the loop's current settings when
    // nothing has been published for it.
    auto settings = h->control().publishedLoopSettings(loop);
    if (!settings)
        settings = h->currentSettings(loop);
    ASSERT_TRUE(settings.has_value());
    edit(*settings);
    h->control().setLoopSettings(loop, *settings);
    // One block of the harness's own size is what applies the published settings to the engine.
    h.idle(h.block);
}

// The window is returned even when the query fails, so a failing call shows up as the EXPECT
// failure plus whatever the caller checks next.
LoopWindowSeconds windowOf(VeskProcessor& p, VoiceHandle v)
{
    const auto w = p.getEngine().getLoopWindow(v);
    EXPECT_TRUE(w.ok());
    return w.value;
}

TEST(ProcessorStartUp, EngineAndLoopOneAreReady)
{
    ProcessorHarness h(44100.0, 512);
    VeskProcessor& p = *h;
    EXPECT_TRUE(p.isEngineReady());
    EXPECT_EQ(p.getConfiguredSampleRate(), 44100.0) << "the engine runs at the host's rate";
    EXPECT_EQ(p.getEngine().getMaxBlockFrames(), 1024u);
    ASSERT_EQ(p.getLoops().size(), 1u);
    EXPECT_EQ(p.getLoops()[0].loopNumber, 1);
    // 80 s x 44100 = 3,528,000 frames.
    EXPECT_EQ(p.getLoops()[0].audioLeft.size(), 80u * 44100u) << "80 s at the host's rate";
    EXPECT_EQ(p.getLoops()[0].midiChannelMode, 1) << "the first loop listens to every channel";
    const auto w = windowOf(p, h.loop(0));
    // The default window runs from 10 s to 70 s, a 60 s loop inside the 80 s buffer.
    EXPECT_DOUBLE_EQ(w.startSeconds, 10.0);
    EXPECT_DOUBLE_EQ(w.endSeconds, 70.0);
    EXPECT_EQ(p.getEngine().getInputGainDb().value, -6.0);
    EXPECT_EQ(p.getEngine().getDryGainDb().value, -6.0);
    EXPECT_EQ(p.getEngine().getWetGainDb().value, -6.0);
}

TEST(ProcessorStartUp, TheStandaloneAppHearsItsInputOnlyThroughTheLoops)
{
    // The wrapper type is read when the processor is built, so it is set just before the harness
    // and reset right after, keeping later harnesses ordinary plug-ins.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    ProcessorHarness h(48000.0, 512);
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ((*h).getEngine().getDryGainDb().value, VeskProcessor::standaloneDryDb);
    EXPECT_EQ((*h).getEngine().getInputGainDb().value, -6.0) << "the input still reaches the loops";

    // Straight through a loud input stays inaudible (at least 54 dB down).
    const auto [left, right] =
        h.play(48000, [](long long f) { return static_cast<float>(0.5 * std::sin(static_cast<double>(f) * 0.05)); });
    float peak = 0.0f;
    for (float x : left)
        peak = std::max(peak, std::abs(x));
    // 54 dB down from 0.5 is 0.5 x 10^(-2.7) ≈ 0.000998.
    EXPECT_LT(peak, 0.5f * std::pow(10.0f, -54.0f / 20.0f)) << "peak " << peak;
}

TEST(LoopOperations, NumbersFillGapsAndTheSeventeenthIsRefused)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    std::vector<VoiceHandle> created;
    // The three new loops get numbers 2, 3 and 4, so created[1] is loop 3.
    for (int i = 0; i < 3; ++i)
        created.push_back(p.addEmptyLoop().voice);
    ASSERT_EQ(p.getLoops().size(), 4u);
    ASSERT_TRUE(p.deleteLoop(created[1])); // number 3
    EXPECT_EQ(p.getLoops().find(created[1]), nullptr);
    // Deleting loop 3 leaves a gap that the next loop fills; the one after skips the taken 4 and
    // gets 5.
    const auto three = p.addEmptyLoop();
    ASSERT_TRUE(three.ok);
    EXPECT_EQ(p.getLoops().find(three.voice)->loopNumber, 3);
    const auto five = p.addEmptyLoop();
    EXPECT_EQ(p.getLoops().find(five.voice)->loopNumber, 5);
    // Sixteen loops use up every number, so the next add must be refused.
    while (p.getLoops().size() < 16)
        ASSERT_TRUE(p.addEmptyLoop().ok);
    const auto refused = p.addEmptyLoop();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, "no-free-loop-number");
    EXPECT_EQ(p.getVoiceList()->size(), 16u);
    EXPECT_FALSE(p.getEngine().isRecording(created[1]).ok()) << "a deleted loop's handle stays invalid";
}

class RecordingAtHostRate : public ::testing::TestWithParam<std::pair<double, int>>
{
};

TEST_P(RecordingAtHostRate, RecordedSineComesBackAtTheExpectedLevel)
{
    const double rate = GetParam().first;
    ProcessorHarness h(rate, GetParam().second);
    VeskProcessor& p = *h;
    const VoiceHandle loop = h.loop(0);
    // The first toggle starts recording and the second, after one second of 1 kHz sine, stops it.
    ASSERT_TRUE(p.toggleLoopRecord(loop));
    h.play(static_cast<int>(rate), [rate](long long f) { return sine(f, 1000.0, 0.5, rate); });
    ASSERT_TRUE(p.toggleLoopRecord(loop));
    h.idle(static_cast<int>(0.2 * rate)); // post-roll and ramp-out

    // The first pass never wrapped: the window was trimmed to about 1 s.
    const auto w = windowOf(p, loop);
    EXPECT_NEAR(w.endSeconds - w.startSeconds, 1.0, 0.05);

    // Playback of silence in: only the loop sounds. Input -6 dB, loop at 0 dB
    // panned centre (constant power), wet -6 dB.
    const auto [left, right] = h.play(static_cast<int>(2 * rate), nullptr);
    const double minus6dB = std::pow(10.0, -6.0 / 20.0);
    // Worked value: 0.5 / √2 ≈ 0.3536 sine RMS, x 0.5012 (-6 dB) ≈ 0.1772, x 0.7071 (centre pan) ≈
    // 0.1253, x 0.5012 (-6 dB) ≈ 0.0628.
    const double expected = 0.5 / std::sqrt(2.0) * minus6dB * std::sqrt(0.5) * minus6dB;
    const double measured = rms(left, 0, left.size());
    // 10 % (about 0.9 dB) for the tape stage's gentle saturation.
    EXPECT_NEAR(measured, expected, expected * 0.1) << "sine RMS x input -6 dB x centre pan x wet -6 dB";
    // A centred loop must sound the same on both sides, within 1 %.
    EXPECT_NEAR(rms(right, 0, right.size()), measured, measured * 0.01);
}

// The engine runs at the host's rate: a second of input is a second of loop
// at every rate and block size.
INSTANTIATE_TEST_SUITE_P(HostRates, RecordingAtHostRate,
                         ::testing::Values(std::pair{48000.0, 1024}, std::pair{44100.0, 512},
                                           std::pair{48000.0, 2048}));

TEST(Recording, LongHostBlocksSoundLikeEngineSizedBlocks)
{
    ProcessorHarness big(48000.0, 4096);
    ProcessorHarness small(48000.0, 1024);
    for (ProcessorHarness* h : {&big, &small})
        ASSERT_TRUE((*h)->toggleLoopRecord(h->loop(0)));
    const auto input = [](long long f) { return sine(f, 440.0, 0.3); };
    // Both harnesses get the same 24,576 frames of input, six of the large blocks and twenty-four
    // of the small ones.
    const auto a = big.play(4096 * 6, input);
    const auto b = small.play(4096 * 6, input);
    ASSERT_EQ(a.first.size(), b.first.size());
    double peak = 0.0;
    for (std::size_t i = 0; i < a.first.size(); ++i)
    {
        // Equality is exact, not a tolerance: the host's block size must leave no trace in the
        // output.
        ASSERT_EQ(a.first[i], b.first[i]) << "frame " << i;
        peak = std::max(peak, std::abs(static_cast<double>(a.first[i])));
    }
    EXPECT_GT(peak, 0.05) << "the 4,096-frame blocks carry output";
}

TEST(Recording, ThresholdArmStartsOnTheExactSample)
{
    for (const double thresholdDb : {-120.0, -30.0})
    {
        ProcessorHarness h;
        VeskProcessor& p = *h;
        GlobalSettings g;
        g.recordThresholdDb = thresholdDb;
        p.control().setGlobalSettings(g);
        h.idle(1024);
        const VoiceHandle loop = h.loop(0);
        ASSERT_TRUE(p.toggleLoopRecord(loop));
        // At -120 dB the threshold counts as off, so the toggle starts recording without arming.
        if (thresholdDb <= -120.0)
        {
            EXPECT_FALSE(p.isArmed(loop)) << "threshold off: recording starts at once";
            continue;
        }
        EXPECT_TRUE(p.isArmed(loop));
        constexpr int crossing = 300;
        // -40 dB stays below the threshold; 10^(-1.5) = 0.0316 reaches it.
        h.play(1024, [](long long f) { return (f % 1024) < crossing ? 0.01f : 0.05f; });
        EXPECT_FALSE(p.isArmed(loop));
        EXPECT_TRUE(p.getEngine().isRecording(loop).value);
        // Play and record began at the crossing: the head has moved exactly
        // the rest of that block from the window start.
        const auto status = p.getEngine().getVoiceStatus(loop);
        // Recording began at frame 300 of the block, so the head is 1024 - 300 = 724 frames past
        // 10 s.
        EXPECT_NEAR(status.positionSeconds * 48000.0 - 10.0 * 48000.0, 1024 - crossing, 1e-6)
            << "recording began at the crossing sample";
    }
}

TEST(Recording, FirstPassTrimOnlyInContinuousModeBeforeAWrap)
{
    struct Case
    {
        int recordMode;
        bool expectTrim;
    };
    for (const Case c : {Case{0, true}, Case{1, false}})
    {
        ProcessorHarness h;
        VeskProcessor& p = *h;
        const VoiceHandle loop = h.loop(0);
        // Record mode 0 trims a first pass that never wrapped; mode 1 keeps the full 60 s window.
        editSettings(h, loop, [&](LoopSettings& s) { s.recordMode = c.recordMode; });
        ASSERT_TRUE(p.toggleLoopRecord(loop));
        h.play(24000, [](long long f) { return sine(f); });
        ASSERT_TRUE(p.toggleLoopRecord(loop));
        h.idle(2048);
        const auto w = windowOf(p, loop);
        if (c.expectTrim)
            EXPECT_NEAR(w.endSeconds - w.startSeconds, 0.5, 0.03);
        else
            EXPECT_DOUBLE_EQ(w.endSeconds - w.startSeconds, 60.0) << "Once mode keeps the window";
    }
}

TEST(Recording, ChainRecordsEachLoopForOnePassThenEnds)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(p.addEmptyLoop().ok);
    // Short windows so passes are quick: 0.1 s each.
    for (std::size_t i = 0; i < 3; ++i)
        editSettings(h, h.loop(i), [](LoopSettings& s) {
            s.loopStartSeconds = 10.0;
            s.loopLengthSeconds = 0.1;
            // The changed flags are set together with the values so that this edit applies start
            // and length.
            s.startChanged = s.lengthChanged = true;
        });
    GlobalSettings g;
    g.recordChainEnabled = true;
    p.control().setGlobalSettings(g);
    h.idle(1024);

    // The chain starts at the second loop, so it should go on to the third and never include the
    // first.
    ASSERT_TRUE(p.toggleLoopRecord(h.loop(1)));
    EXPECT_EQ(p.getRecordChain().voice, h.loop(1));
    bool sawThird = false;
    // 40 blocks of 1024 frames is about 0.85 s, well over two 0.1 s passes, and the loop ends
    // early once the chain stops.
    for (int block = 0; block < 40 && p.getRecordChain().active; ++block)
    {
        h.play(1024, [](long long f) { return sine(f); });
        sawThird = sawThird || p.getRecordChain().voice == h.loop(2);
    }
    EXPECT_TRUE(sawThird) << "the chain moved on to the third loop";
    EXPECT_FALSE(p.getRecordChain().active) << "and ended after it";
    h.idle(4096);
    EXPECT_FALSE(p.getEngine().isRecording(h.loop(0)).value) << "the first loop was never part of this chain";
    EXPECT_FALSE(p.getEngine().isRecording(h.loop(2)).value);
}

TEST(Recording, TogglingFromAnotherThreadWhileAudioRunsIsSafe)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    GlobalSettings g;
    g.recordThresholdDb = -30.0;
    p.control().setGlobalSettings(g);
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        for (int i = 0; i < 400 && !stop; ++i)
            p.toggleLoopRecord(h.loop(0));
        stop = true;
    });
    int blocks = 0;
    // Audio runs until the editor thread has finished and at least 50 blocks have passed, so
    // toggles and blocks overlap.
    while (!stop || blocks < 50)
    {
        // A square wave switching between 0 and 0.2 (about -14 dB) every 97 frames keeps crossing
        // the -30 dB threshold, so arming and starting happen often.
        h.play(256, [](long long f) { return (f / 97) % 2 == 0 ? 0.0f : 0.2f; });
        ++blocks;
    }
    editor.join();
    h.idle(1024);
    // Whatever the interleaving, the state is consistent: an armed loop is
    // never recording at the same time as it waits for the threshold.
    const bool armed = p.isArmed(h.loop(0));
    EXPECT_FALSE(armed && p.getEngine().isRecording(h.loop(0)).value);
}

// MIDI -----------------------------------------------------------------------------

struct PlayHeadStub final : juce::AudioPlayHead
{
    bool playing = false;
    // Only the playing flag is set; every other field of the position is left empty.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        return info;
    }
};

TEST(DawSync, HostStartAndStopFollowTheTransport)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    const VoiceHandle loop = h.loop(0);
    editSettings(h, loop, [](LoopSettings& s) { s.dawSyncEnabled = true; });
    PlayHeadStub head;
    p.setPlayHead(&head);
    h.idle(1024); // first sight of the transport: only remembered
    EXPECT_EQ(p.getEngine().getVoiceStatus(loop).playing, 0);
    head.playing = true;
    h.idle(2048);
    EXPECT_EQ(p.getEngine().getVoiceStatus(loop).playing, 1);
    head.playing = false;
    h.idle(2048);
    EXPECT_EQ(p.getEngine().getVoiceStatus(loop).playing, 0);
    // The play head is a local, so the processor's pointer is cleared before the stub goes out of
    // scope.
    p.setPlayHead(nullptr);
}

TEST(Midi, NotesReachLoopsByChannelModeAndVelocityZeroReleases)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    ASSERT_TRUE(p.addEmptyLoop().ok);
    ASSERT_TRUE(p.addEmptyLoop().ok);
    const std::array<int, 3> modes{1, 6, 7}; // any, channel 5, channel 6
    for (std::size_t i = 0; i < 3; ++i)
        editSettings(h, h.loop(i), [&](LoopSettings& s) {
            s.midiChannelMode = modes[i];
            s.noteAttackSeconds = 0.0;
            s.noteReleaseSeconds = 0.0;
        });
    auto notesOn = [&](std::size_t i) {
        std::vector<HeadInfo> heads;
        EXPECT_EQ(p.getEngine().getHeads(h.loop(i), heads), EngineStatus::ok);
        return std::count_if(heads.begin(), heads.end(), [](const HeadInfo& x) { return x.kind == 2 && !x.fadingOut; });
    };
    // A note-on on channel 5 at frame 0 must reach the any-channel loop and the channel-5 loop.
    h.play(1024, nullptr, {{0, juce::MidiMessage::noteOn(5, 60, static_cast<juce::uint8>(100))}});
    EXPECT_EQ(notesOn(0), 1);
    EXPECT_EQ(notesOn(1), 1);
    EXPECT_EQ(notesOn(2), 0) << "a loop on channel 6 ignores channel 5";
    // Velocity 0 arrives on the block's last frame; the idle block then lets the 0 s release
    // finish.
    h.play(1024, nullptr, {{1023, juce::MidiMessage::noteOn(5, 60, static_cast<juce::uint8>(0))}});
    h.idle(1024);
    EXPECT_EQ(notesOn(0), 0) << "velocity 0 is a note-off";
    EXPECT_EQ(notesOn(1), 0);
}

} // namespace
} // namespace vesk
