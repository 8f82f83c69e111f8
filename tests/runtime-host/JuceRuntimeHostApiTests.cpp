// The engine-backed host API called on the message thread, as the editor
// would act: id mapping against the processor's loop list, the order and
// clamping of loop values, what reaches the processor's settings, and the
// runtime's own tempo.
#include "JuceRuntimeHostApi.h"
#include "RuntimeHostFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace vesk
{
namespace
{

/// One frame at the engine's rate: window lengths land on whole frames.
constexpr double frameSeconds = 1.0 / 48000.0;

// Each test starts with the processor's one empty loop, which the fixture leaves in place. Tests
// call the API directly on this thread, which is also the message thread.
class JuceRuntimeHostApiTest : public test::RuntimeHostFixture
{
protected:
    // The base class is built before this member, so `*processor` already points at a prepared
    // processor when the API takes it.
    JuceRuntimeHostApi api{*processor};
};

TEST_F(JuceRuntimeHostApiTest, IdsFollowTheLoopListAndAreNeverReused)
{
    // Loop 1 goes before the API first looks, so the two new loops are 1 and 2.
    ASSERT_TRUE(processor->deleteLoop(loopVoice(0)));
    // Empty options take every default. The returned id is the next one in the API's own count,
    // not a position in the processor's loop list.
    ASSERT_EQ(api.create({}).value, 1);
    ASSERT_EQ(api.create({}).value, 2);
    EXPECT_EQ(api.list().value, (std::vector<int>{1, 2}));

    // The editor deletes loop 1.
    ASSERT_TRUE(processor->deleteLoop(loopVoice(0)));
    EXPECT_EQ(api.list().value, (std::vector<int>{2}));
    // A deleted loop's id does not fall back to a default state. The call fails, and the reason is
    // in `error`.
    const HostValue<RuntimeLoopState> gone = api.getLoop(1);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.error, "invalid loop_id");

    // A loop the editor makes gets the next id, not the freed one.
    ASSERT_TRUE(processor->addEmptyLoop().ok);
    EXPECT_EQ(api.list().value, (std::vector<int>{2, 3}));
    // Destroying loop 3 leaves only loop 2. Trying the same id again fails, because a freed id is
    // never handed out again.
    EXPECT_EQ(api.destroy(3).ok, true);
    EXPECT_EQ(processor->getLoops().size(), 1u);
    EXPECT_EQ(api.destroy(3).error, "invalid loop_id");
}

TEST_F(JuceRuntimeHostApiTest, CreateAppliesTheOptionsToANewLoop)
{
    LoopCreateOptions options;
    options.seconds = 4.0;
    options.pan = -0.5;
    options.db = -6.0;
    options.rec = 0.5;
    const HostValue<int> id = api.create(options);
    ASSERT_TRUE(id.ok) << id.error;
    EXPECT_EQ(id.value, 2) << "loop 1 was there first";
    ASSERT_EQ(processor->getLoops().size(), 2u);
    // The engine is read only after blocks have run, so the create's values have gone through the
    // processor's audio path.
    processBlocks(2);

    const VoiceHandle voice = loopVoice(1);
    // The tolerance is one frame because window lengths are whole frames at 48 kHz.
    EXPECT_NEAR(windowLength(voice), 4.0, frameSeconds);
    const VoiceStatus status = processor->getEngine().getVoiceStatus(voice);
    EXPECT_DOUBLE_EQ(status.panTarget, -0.5);
    EXPECT_DOUBLE_EQ(status.volumeTargetDb, -6.0);

    const RuntimeLoopState state = api.getLoop(id.value).value;
    EXPECT_NEAR(state.seconds, 4.0, frameSeconds);
    EXPECT_EQ(state.allocSeconds, 80.0) << "the editor's new loop: 60 s window + 20 s";
    EXPECT_EQ(state.pan, -0.5);
    EXPECT_EQ(state.rec, 0.5);
    // `pre` was not in the options, so it reads back as 1.0.
    EXPECT_EQ(state.pre, 1.0);

    // The editor and the saved state see the script's values.
    const std::optional<LoopSettings> settings = processor->currentSettings(voice);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->pan, -0.5);
    EXPECT_EQ(settings->volumeDb, -6.0);
    // The script's `rec` is stored as the loop's input write gain.
    EXPECT_EQ(settings->inputWriteGain, 0.5);
    EXPECT_NEAR(settings->loopLengthSeconds, 4.0, frameSeconds);
}

TEST_F(JuceRuntimeHostApiTest, CreateThatDoesNotFitReportsTheEngineStatus)
{
    // The new loop's window starts at 10 s in an 80 s buffer: 75 s do not fit.
    LoopCreateOptions options;
    // Worked numbers: 10 s + 75 s = 85 s, which is more than the 80 s buffer.
    options.seconds = 75.0;
    const HostValue<int> id = api.create(options);
    EXPECT_FALSE(id.ok);
    // The error text is the engine's status name, not a message of the API's own.
    EXPECT_EQ(id.error, "invalid_argument");
}

TEST_F(JuceRuntimeHostApiTest, VeryLowVolumeSilencesTheLoop)
{
    const int id = api.list().value.at(0);
    LoopPropsPatch patch;
    patch.db = -200.0;
    ASSERT_TRUE(api.setLoop(id, patch).ok);
    processBlocks(1);
    // -200 dB is below the floor, so it reads back clamped to -160.
    EXPECT_EQ(api.getLoop(id).value.db, -160.0);
    EXPECT_EQ(processor->getEngine().getVoiceStatus(loopVoice(0)).volumeTargetDb, -160.0)
        << "-160 is how the engine reports a gain of 0";

    // A NaN volume is accepted and becomes 0 dB, unlike a NaN fade or a NaN engine input level,
    // which are refused.
    patch.db = std::nan("");
    ASSERT_TRUE(api.setLoop(id, patch).ok);
    EXPECT_EQ(api.getLoop(id).value.db, 0.0) << "NaN is 0 dB";
    patch.db = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(api.setLoop(id, patch).ok);
    // Positive infinity clamps to the 12 dB ceiling.
    EXPECT_EQ(api.getLoop(id).value.db, 12.0);
}

// Patch fields are applied one by one in a fixed order: seconds, then fade, then pan. A refusal
// stops the walk and does not undo earlier fields.
TEST_F(JuceRuntimeHostApiTest, ARefusedValueKeepsTheValuesBeforeIt)
{
    const int id = api.list().value.at(0);
    LoopPropsPatch patch;
    patch.seconds = 3.0;
    patch.fade = std::nan("");
    patch.pan = 0.75;
    const HostResult result = api.setLoop(id, patch);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "invalid_argument");
    processBlocks(1);
    EXPECT_NEAR(windowLength(loopVoice(0)), 3.0, frameSeconds) << "the length stays";
    const RuntimeLoopState state = api.getLoop(id).value;
    EXPECT_NEAR(state.seconds, 3.0, frameSeconds);
    EXPECT_EQ(state.pan, 0.0) << "nothing after the refused fade was applied";
    // A zero-length window is refused as well.
    LoopPropsPatch zero;
    zero.seconds = 0.0;
    EXPECT_EQ(api.setLoop(id, zero).error, "invalid_argument");
}

TEST_F(JuceRuntimeHostApiTest, OnlyWhatTheScriptSetReachesAnEditorLoopsSettings)
{
    // The editor made loop 1 and turned it down; a script then pans it.
    const VoiceHandle voice = loopVoice(0);
    LoopSettings editor = *processor->currentSettings(voice);
    editor.volumeDb = -12.0;
    editor.fadeTimeSeconds = 0.3;
    // Editor edits go through the processor's control path. One block applies them before the
    // script's patch arrives.
    processor->control().setLoopSettings(voice, editor);
    processBlocks(1);
    ASSERT_EQ(processor->currentSettings(voice)->volumeDb, -12.0);

    const int id = api.list().value.at(0);
    LoopPropsPatch patch;
    patch.pan = 0.3;
    patch.panSlew = 0.2;
    ASSERT_TRUE(api.setLoop(id, patch).ok);
    processBlocks(1);

    // `appliedSettings` reports what the audio path last applied, including the pan ramp time that
    // `panSlew` became.
    const std::optional<AppliedLoopSettings> applied = processor->appliedSettings(voice);
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->settings.pan, 0.3);
    EXPECT_EQ(applied->panRampSeconds, 0.2);
    EXPECT_EQ(applied->settings.volumeDb, -12.0) << "the unset volume is not written as 0 dB";
    EXPECT_EQ(applied->settings.fadeTimeSeconds, 0.3);
    // The engine still targets the editor's -12 dB, so the merge reached the audio path as well as
    // the stored settings.
    EXPECT_DOUBLE_EQ(processor->getEngine().getVoiceStatus(voice).volumeTargetDb, -12.0);
}

TEST_F(JuceRuntimeHostApiTest, EngineValuesReachTheEngineAndTheGlobalSettings)
{
    EnginePropsPatch patch;
    patch.wetDb = -3.0;
    patch.rvDamp = 4000.0;
    patch.rvDampSlew = 0.5;
    ASSERT_TRUE(api.setEngine(patch).ok);
    processBlocks(1);

    const RuntimeEngineState state = api.getEngine().value;
    EXPECT_EQ(state.wetDb, -3.0) << "read from the engine";
    EXPECT_EQ(state.inDb, -6.0) << "read from the engine: the processor's start value";
    EXPECT_EQ(state.rvDamp, 4000.0);
    EXPECT_EQ(state.rvDampSlew, 0.5);
    EXPECT_EQ(state.bpm, 120.0);

    const GlobalSettings& globals = processor->getGlobals();
    EXPECT_EQ(globals.wetDb, -3.0);
    EXPECT_EQ(globals.reverbDampingHz, 4000.0);
    EXPECT_EQ(globals.inputDb, -6.0) << "values no script set stay as they were";
    EXPECT_EQ(globals.dryDb, -6.0);

    // The patch is reset so that only the NaN input level is set. An engine patch with NaN is
    // refused, even though a loop's NaN volume is not.
    patch = {};
    patch.inDb = std::nan("");
    EXPECT_EQ(api.setEngine(patch).error, "invalid_argument");
}

TEST_F(JuceRuntimeHostApiTest, FadeIsThePostRollNotTheCrossfadeAndLaterEditsKeepIt)
{
    const int id = api.list().value.at(0);
    const VoiceHandle voice = loopVoice(0);
    LoopPropsPatch window;
    window.seconds = 10.0;
    ASSERT_TRUE(api.setLoop(id, window).ok);
    processBlocks(4);
    // The heads' crossfade is captured before the script sets its fade, so the test can show later
    // that the fade left it unchanged.
    const double crossfade = processor->appliedSettings(voice)->settings.fadeTimeSeconds;

    LoopPropsPatch fade;
    fade.fade = 15.0;
    ASSERT_TRUE(api.setLoop(id, fade).ok);
    processBlocks(4);
    EXPECT_DOUBLE_EQ(processor->getEngine().getVoiceStatus(voice).recordFadeSeconds, 15.0)
        << "a 15 s post-roll on a 10 s loop";
    EXPECT_DOUBLE_EQ(processor->appliedSettings(voice)->settings.fadeTimeSeconds, crossfade)
        << "the heads' crossfade (the loop's Fade Time) is not the script's fade";

    // An edit from elsewhere applies the loop's settings again: the
    // post-roll stays the script's.
    LoopSettings settings = *processor->currentSettings(voice);
    // A change to pan alone makes the processor apply the loop's whole settings again.
    settings.pan = 0.5;
    processor->control().setLoopSettings(voice, settings);
    processBlocks(4);
    ASSERT_DOUBLE_EQ(processor->appliedSettings(voice)->settings.pan, 0.5);
    EXPECT_DOUBLE_EQ(processor->getEngine().getVoiceStatus(voice).recordFadeSeconds, 15.0);
    // The API reads the post-roll back as the script's 15 s.
    EXPECT_DOUBLE_EQ(api.getLoop(id).value.fade, 15.0);
}

TEST_F(JuceRuntimeHostApiTest, TheTempoBelongsToTheRuntime)
{
    EXPECT_EQ(api.getBpm().value, 120.0);
    // A tempo of 0 is refused, and the tempo stays at 120.
    const HostValue<double> refused = api.setBpm(0.0);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "bpm must be > 0");
    EXPECT_EQ(api.getBpm().value, 120.0);
    EXPECT_EQ(api.setBpm(93.0).value, 93.0);
    EXPECT_EQ(api.getEngine().value.bpm, 93.0);
    // The runtime's tempo is kept apart from the processor's length-quantise tempo.
    EXPECT_FALSE(processor->getGlobals().lengthQuantizeBpm == 93.0);
}

TEST_F(JuceRuntimeHostApiTest, TransportRecordAndClear)
{
    const int id = api.list().value.at(0);
    const VoiceHandle voice = loopVoice(0);
    // Each transport call is followed by one block before its state is read, so the flag seen is
    // the one the engine reports.
    ASSERT_TRUE(api.play(id, true).ok);
    processBlocks(1);
    EXPECT_TRUE(api.getLoop(id).value.playing);
    ASSERT_TRUE(api.record(id, true).ok);
    processBlocks(1);
    EXPECT_TRUE(api.getLoop(id).value.recording);
    ASSERT_TRUE(api.record(id, false).ok);
    processBlocks(1);
    EXPECT_FALSE(api.getLoop(id).value.recording);
    ASSERT_TRUE(api.play(id, false).ok);
    processBlocks(1);
    EXPECT_FALSE(api.getLoop(id).value.playing);

    // Jumps and clear are checked only for being accepted. The engine must still report an ok
    // status afterwards.
    ASSERT_TRUE(api.jumpNormalized(id, 0.5).ok);
    ASSERT_TRUE(api.jump(id, 12.0).ok);
    ASSERT_TRUE(api.clear(id).ok);
    EXPECT_EQ(processor->getEngine().getVoiceStatus(voice).status, EngineStatus::ok);
    EXPECT_EQ(api.jump(99, 1.0).error, "invalid loop_id");
}

TEST_F(JuceRuntimeHostApiTest, CallsFromAnotherThreadRunOnTheMessageThread)
{
    HostValue<std::vector<int>> listed;
    std::atomic<bool> done{false};
    // The worker's call is handed to the message thread, which is this thread. The worker blocks
    // until this thread delivers it.
    std::thread worker(
        [&]
        {
            listed = api.list();
            done = true;
        });
    // The worker waits until this thread delivers its messages.
    ASSERT_TRUE(api.waitForPendingCalls(1, std::chrono::seconds(10)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline)
        pumpMessages();
    // Cancelling releases the blocked worker, so `join` cannot hang when the deadline passes.
    if (!done)
        api.cancelPendingCalls(); // let the test end
    worker.join();
    EXPECT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.value, (std::vector<int>{1}));

    // After cancellation the API keeps refusing calls. This one fails immediately on this thread
    // without waiting.
    api.cancelPendingCalls();
    EXPECT_EQ(api.list().error, HostErrors::runtimeStopping) << "later calls fail at once";
}

} // namespace
} // namespace vesk
