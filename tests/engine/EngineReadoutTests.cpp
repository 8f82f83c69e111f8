// Engine read-outs: a loop's status, heads and window as other threads see
// them, the batch settings patch, clearing a loop, and reading while the
// audio thread plays.
#include "AllocationCounter.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vesk::test
{
namespace
{

// Every seconds-to-frames conversion in this file uses 48,000 frames per second, so 48,000 frames
// is one second and 12,256 frames is about 0.2553 s.
constexpr double rate = 48000.0;

// A loop of 3 s whose recorded region is [0.5 s, 2.5 s) and whose window is
// [1 s, 2 s), filled with 0.25, stopped with its head at the window start.
struct RegionLoop
{
    // The harness block size defaults to 256 frames. addLoop first makes a 3 s buffer whose window
    // is [0, 1 s), and the dump below then replaces both the audio and that window.
    explicit RegionLoop(std::uint32_t block = 256) : h(rate, block)
    {
        loop = h.addLoop(3.0, 0.0, 1.0);
        // 144,000 frames is 3 s at 48 kHz, so the dump fills the whole capacity that addLoop
        // allocated.
        std::vector<double> audio(144000, 0.25);
        LoopDump dump;
        // Both channels point at the same vector, so left and right hold identical values.
        dump.left = dump.right = audio.data();
        dump.frames = 144000;
        // The window is frames [48,000, 96,000), which is [1 s, 2 s). The recorded region is
        // frames [24,000, 120,000), which is [0.5 s, 2.5 s), so the window sits in the middle of a
        // 2 s region.
        dump.loopStartFrame = 48000;
        dump.loopEndFrame = 96000;
        dump.recordedStartFrame = 24000;
        dump.recordedEndFrame = 120000;
        dump.sampleRateHz = 48000;
        // Google Test does not allow a fatal assertion in a constructor, so a failed restore is
        // recorded and the test carries on.
        EXPECT_EQ(h.engine.restoreDump(loop, dump), EngineStatus::ok);
    }

    EngineHarness h;
    VoiceHandle loop = invalidVoiceHandle;
};

// After destroyLoop, every read-out must report invalidVoiceId. The numeric fields read 0 except
// the two rate fields, which read 1.0, and the window fraction, which reads the full [0, 1).
TEST(EngineReadouts, DestroyedLoopReportsInvalidVoiceIdWithUnitRates)
{
    EngineHarness h;
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);
    // Mode 2 is the mode that the playing-status test below reads back as playing and not
    // recording. Running a block afterwards makes the loop's published state non-zero before it is
    // destroyed.
    h.engine.transport(loop, 2);
    h.run(512);
    ASSERT_EQ(h.engine.destroyLoop(loop), EngineStatus::ok);

    const VoiceStatus s = h.engine.getVoiceStatus(loop);
    EXPECT_EQ(s.status, EngineStatus::invalidVoiceId);
    EXPECT_EQ(s.rateRatio, 1.0);
    EXPECT_EQ(s.rate, 1.0);
    EXPECT_EQ(s.playing, 0);
    EXPECT_EQ(s.recording, 0);
    for (double value : {s.positionSeconds, s.windowLengthSeconds, s.allocatedSeconds, s.phase,
                         s.spanStartSeconds, s.spanEndSeconds, s.spanPosition, s.panCurrent,
                         s.panTarget, s.volumeCurrentDb, s.volumeTargetDb})
        EXPECT_EQ(value, 0.0);

    // The vector is pre-sized to three entries so that the check below proves a failing getHeads
    // empties it rather than leaving old entries behind.
    std::vector<HeadInfo> heads(3);
    EXPECT_EQ(h.engine.getHeads(loop, heads), EngineStatus::invalidVoiceId);
    EXPECT_TRUE(heads.empty()) << "a failed read-out leaves no stale entries";
    EXPECT_EQ(h.engine.getLoopWindow(loop).status, EngineStatus::invalidVoiceId);
    EXPECT_EQ(h.engine.getLoopLength(loop).status, EngineStatus::invalidVoiceId);
    const auto fraction = h.engine.getLoopWindowFraction(loop);
    EXPECT_EQ(fraction.status, EngineStatus::invalidVoiceId);
    EXPECT_EQ(fraction.value.startSeconds, 0.0);
    EXPECT_EQ(fraction.value.endSeconds, 1.0);
    EXPECT_EQ(h.engine.clearLoop(loop), EngineStatus::invalidVoiceId);

    // This engine is never initialised, so every call reports invalidState and not invalidVoiceId,
    // even though the handle is a real one from the other engine.
    LoopEngine uninitialised;
    EXPECT_EQ(uninitialised.getVoiceStatus(loop).status, EngineStatus::invalidState);
    EXPECT_EQ(uninitialised.getHeads(loop, heads), EngineStatus::invalidState);
    EXPECT_EQ(uninitialised.getLoopWindow(loop).status, EngineStatus::invalidState);
    EXPECT_EQ(uninitialised.clearLoop(loop), EngineStatus::invalidState);
    // Even an empty patch is refused with invalidState: the engine's state is checked before any
    // group of the patch is looked at.
    EXPECT_EQ(uninitialised.applyVoiceSettings(loop, {}), EngineStatus::invalidState);
}

TEST(EngineReadouts, StatusOfAPlayingLoopWithARecordedRegion)
{
    RegionLoop f;
    ASSERT_EQ(f.h.engine.transport(f.loop, 2), EngineStatus::ok);
    // The head starts at the window start, frame 48,000. After 12,256 frames of playback it is at
    // frame 60,256, which is about 1.2553 s.
    f.h.run(12000 + 256);

    const double position = (48000.0 + 12256.0) / rate;
    const VoiceStatus s = f.h.engine.getVoiceStatus(f.loop);
    EXPECT_EQ(s.status, EngineStatus::ok);
    EXPECT_EQ(s.playing, 1);
    EXPECT_EQ(s.recording, 0);
    EXPECT_DOUBLE_EQ(s.positionSeconds, position);
    EXPECT_DOUBLE_EQ(s.windowLengthSeconds, 1.0);
    EXPECT_DOUBLE_EQ(s.allocatedSeconds, 3.0);
    // Phase is the offset into the 1 s window. Here 1.2553 s minus the 1 s start gives about
    // 0.2553.
    EXPECT_DOUBLE_EQ(s.phase, position - 1.0);
    EXPECT_DOUBLE_EQ(s.spanStartSeconds, 0.5);
    EXPECT_DOUBLE_EQ(s.spanEndSeconds, 2.5);
    // Span position is the fraction of the 2 s recorded region: (1.2553 - 0.5) / 2 is about
    // 0.3777.
    EXPECT_DOUBLE_EQ(s.spanPosition, (position - 0.5) / 2.0);
    EXPECT_EQ(s.rateRatio, 1.0);
    EXPECT_EQ(s.rate, 1.0);
    EXPECT_EQ(s.panCurrent, 0.0);
    EXPECT_EQ(s.panTarget, 0.0);
    EXPECT_EQ(s.volumeCurrentDb, 0.0) << "unity gain";
    EXPECT_EQ(s.volumeTargetDb, 0.0);

    const auto window = f.h.engine.getLoopWindow(f.loop);
    EXPECT_DOUBLE_EQ(window.value.startSeconds, 1.0);
    EXPECT_DOUBLE_EQ(window.value.endSeconds, 2.0);
    EXPECT_DOUBLE_EQ(f.h.engine.getLoopLength(f.loop).value, 1.0);
    // Within the region [0.5 s, 2.5 s), the window [1 s, 2 s) spans (1 - 0.5) / 2 = 0.25 to (2 -
    // 0.5) / 2 = 0.75.
    const auto fraction = f.h.engine.getLoopWindowFraction(f.loop);
    EXPECT_EQ(fraction.status, EngineStatus::ok);
    EXPECT_DOUBLE_EQ(fraction.value.startSeconds, 0.25) << "of the recorded region";
    EXPECT_DOUBLE_EQ(fraction.value.endSeconds, 0.75);
}

// A loop made only by addLoop has no recorded region. Its fraction is therefore the whole [0, 1),
// and its span equals the window [0.5 s, 1.5 s).
TEST(EngineReadouts, WindowFractionIsOfTheWindowWithoutARegion)
{
    EngineHarness h;
    const VoiceHandle loop = h.addLoop(2.0, 0.5, 1.0);
    h.run(256);
    const auto fraction = h.engine.getLoopWindowFraction(loop);
    EXPECT_EQ(fraction.status, EngineStatus::ok);
    EXPECT_EQ(fraction.value.startSeconds, 0.0);
    EXPECT_EQ(fraction.value.endSeconds, 1.0);
    EXPECT_DOUBLE_EQ(h.engine.getVoiceStatus(loop).spanStartSeconds, 0.5);
    EXPECT_DOUBLE_EQ(h.engine.getVoiceStatus(loop).spanEndSeconds, 1.5);
}

TEST(EngineReadouts, HeadsWithoutNotesAreExactlyTheTwoPlayHeads)
{
    RegionLoop f;
    std::vector<HeadInfo> heads;
    ASSERT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    // A stopped loop with no notes lists exactly two heads. Kind 0 sits at the window start with
    // gain 0.
    ASSERT_EQ(heads.size(), 2u) << "stopped";
    EXPECT_EQ(heads[0].kind, 0);
    EXPECT_EQ(heads[1].kind, 1);
    EXPECT_EQ(heads[0].gain, 0.0);
    EXPECT_DOUBLE_EQ(heads[0].positionSeconds, 1.0);

    // Just after the first wrap: the new head fades in from the window start
    // while the old one fades out beyond the window end.
    ASSERT_EQ(f.h.engine.transport(f.loop, 2), EngineStatus::ok);
    // One full 48,000-frame window plus 100 frames. The new active head is at 48,000 + 100 =
    // 48,100. The old head has run on past the window end to 96,000 + 100 = 96,100, and both
    // report a phase of 100 / 48,000.
    f.h.run(48000 + 100);
    ASSERT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    ASSERT_EQ(heads.size(), 2u) << "playing";
    const HeadInfo& active = heads[0];
    EXPECT_EQ(active.kind, 0);
    EXPECT_EQ(active.state, static_cast<std::uint8_t>(HeadState::fadeIn));
    EXPECT_DOUBLE_EQ(active.positionSeconds * rate, 48100.0);
    EXPECT_DOUBLE_EQ(active.phase, 100.0 / 48000.0);
    EXPECT_EQ(active.rate, 1.0);
    EXPECT_EQ(active.gain, 1.0);
    EXPECT_EQ(active.note, 0);
    EXPECT_FALSE(active.fadingOut);
    const HeadInfo& inactive = heads[1];
    EXPECT_EQ(inactive.kind, 1);
    EXPECT_EQ(inactive.state, static_cast<std::uint8_t>(HeadState::fadeOut));
    EXPECT_DOUBLE_EQ(inactive.positionSeconds * rate, 96100.0);
    EXPECT_DOUBLE_EQ(inactive.phase, 100.0 / 48000.0) << "wrapped into the window";
    EXPECT_EQ(inactive.gain, 1.0);
    EXPECT_TRUE(inactive.fadingOut);
    // Exactly one wrap has happened during the run above.
    EXPECT_EQ(f.h.engine.getWrapCount(f.loop).value, 1u);
}

TEST(EngineReadouts, SoundingNotesFollowThePlayHeads)
{
    RegionLoop f;
    // With a 1 s attack, the 4,800 frames run below (0.1 s) leave both notes about a tenth of the
    // way up. The decay, sustain and release values only matter later.
    VoiceSettingsPatch envelope;
    envelope.noteAttack = 1.0; // still attacking after the blocks below
    envelope.noteDecay = 0.1;
    envelope.noteSustain = 1.0;
    envelope.noteRelease = 1.0;
    envelope.noteEnvelopePresent = true;
    ASSERT_EQ(f.h.engine.applyVoiceSettings(f.loop, envelope), EngineStatus::ok);
    // Notes 72 and 48 read back at rates 2.0 and 0.5, one octave either side of note 60.
    ASSERT_EQ(f.h.engine.noteOn(f.loop, 72, 100), EngineStatus::ok);
    ASSERT_EQ(f.h.engine.noteOn(f.loop, 48, 100), EngineStatus::ok);
    f.h.run(4800);

    std::vector<HeadInfo> heads;
    ASSERT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_EQ(heads[0].kind, 0);
    EXPECT_EQ(heads[1].kind, 1);
    for (std::size_t i = 2; i < 4; ++i)
    {
        EXPECT_EQ(heads[i].kind, 2);
        EXPECT_EQ(heads[i].state, 1) << "attacking";
        EXPECT_NEAR(heads[i].gain, 0.1, 1e-3) << "a tenth into a one-second attack";
        EXPECT_FALSE(heads[i].fadingOut);
        EXPECT_GE(heads[i].phase, 0.0);
        EXPECT_LT(heads[i].phase, 1.0);
    }
    // In activation order: 72 was played first.
    EXPECT_EQ(heads[2].note, 72);
    EXPECT_EQ(heads[2].rate, 2.0) << "an octave up";
    EXPECT_EQ(heads[3].note, 48);
    EXPECT_EQ(heads[3].rate, 0.5) << "an octave down";

    // Note heads multiply the loop rate by their note ratio. For note 48, 2.5 x 0.5 = 1.25. For
    // note 72, 2.5 x 2 = 5, which reads back clamped to 4.
    ASSERT_EQ(f.h.engine.setRate(f.loop, 2.5), EngineStatus::ok);
    ASSERT_EQ(f.h.engine.noteOff(f.loop, 48), EngineStatus::ok);
    f.h.run(256);
    ASSERT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_EQ(heads[3].state, 3) << "releasing";
    EXPECT_TRUE(heads[3].fadingOut);
    EXPECT_EQ(heads[3].rate, 1.25);
    EXPECT_EQ(heads[2].rate, 4.0) << "2.5 x 2 clamped to 4";

    // Clearing removes the note heads and keeps only the two play heads.
    ASSERT_EQ(f.h.engine.clearLoop(f.loop), EngineStatus::ok);
    ASSERT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    EXPECT_EQ(heads.size(), 2u) << "clearing the loop clears its notes";
}

TEST(EngineReadouts, SoundingNotesAreListedInActivationOrder)
{
    // Notes 72, 60 and 48 in that order; 72 ends first. The list must read
    // 60, 48: neither by note number (48, 60) nor as the voices happen to
    // store them once a note has ended.
    RegionLoop f;
    VoiceSettingsPatch envelope;
    // Zero attack and decay make each note sound at once. The 1 ms release is 48 frames, far
    // shorter than the 1,024-frame run after noteOff.
    envelope.noteAttack = 0.0;
    envelope.noteDecay = 0.0;
    envelope.noteSustain = 1.0;
    envelope.noteRelease = 0.001;
    envelope.noteEnvelopePresent = true;
    ASSERT_EQ(f.h.engine.applyVoiceSettings(f.loop, envelope), EngineStatus::ok);
    for (const int note : {72, 60, 48})
    {
        ASSERT_EQ(f.h.engine.noteOn(f.loop, note, 100), EngineStatus::ok);
        // A 64-frame block between note-ons makes each note start in its own block, in the order
        // 72, 60, 48.
        f.h.run(64);
    }
    std::vector<HeadInfo> heads;
    ASSERT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    ASSERT_EQ(heads.size(), 5u);
    EXPECT_EQ(heads[2].note, 72);
    EXPECT_EQ(heads[3].note, 60);
    EXPECT_EQ(heads[4].note, 48);

    ASSERT_EQ(f.h.engine.noteOff(f.loop, 72), EngineStatus::ok);
    f.h.run(1024); // the 1 ms release ends
    ASSERT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_EQ(heads[2].note, 60);
    EXPECT_EQ(heads[3].note, 48);

    // Retriggering note 60 keeps it ahead of 48, and the new note 30 is appended last.
    ASSERT_EQ(f.h.engine.noteOn(f.loop, 60, 100), EngineStatus::ok); // a retrigger keeps its place
    ASSERT_EQ(f.h.engine.noteOn(f.loop, 30, 100), EngineStatus::ok);
    f.h.run(64);
    ASSERT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    ASSERT_EQ(heads.size(), 5u);
    EXPECT_EQ(heads[2].note, 60);
    EXPECT_EQ(heads[3].note, 48);
    EXPECT_EQ(heads[4].note, 30);
}

TEST(EngineReadouts, ReadOutsAllocateNothingButAGrowingHeadList)
{
    RegionLoop f;
    f.h.engine.transport(f.loop, 2);
    f.h.run(1024);
    std::vector<HeadInfo> heads;
    // The list is reserved to the board's maximum before counting starts, so filling it in
    // getHeads needs no growth.
    heads.reserve(VoiceReadoutBoard::maxEntries);
    // Only the four read-out calls below run while the counter is in scope. The setup, the run and
    // the reserve all happen before it.
    ScopedAllocationCounter counter;
    const VoiceStatus status = f.h.engine.getVoiceStatus(f.loop);
    EXPECT_EQ(f.h.engine.getHeads(f.loop, heads), EngineStatus::ok);
    EXPECT_TRUE(f.h.engine.getLoopWindow(f.loop).ok());
    EXPECT_TRUE(f.h.engine.getLoopWindowFraction(f.loop).ok());
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(status.status, EngineStatus::ok);
}

// Batch settings -----------------------------------------------------------------

// Records one second of a constant input of 1.0 into a loop that holds 0.25
// everywhere, after `patch`, and returns the recorded left and right value
// well inside the recording (past the 10 ms ramp-in).
struct RecordedPair
{
    // This holds the status returned by applyVoiceSettings. A failing patch can still have applied
    // its earlier groups.
    EngineStatus patchStatus;
    double left;
    double right;
};

RecordedPair recordAfterPatch(const VoiceSettingsPatch& patch)
{
    // The window is [0, 0.5 s), which is 24,000 frames, preloaded with 0.25. The patch is applied
    // before recording starts, so it acts on the whole take.
    EngineHarness h(rate, 256);
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);
    std::vector<double> old(24000, 0.25);
    EXPECT_EQ(h.engine.loadAudio(loop, {old.data(), old.data(), 24000, 0.0}), EngineStatus::ok);
    const EngineStatus status = h.engine.applyVoiceSettings(loop, patch);
    h.setInput([](std::uint64_t) { return 1.0; });
    // Mode 4 records: the harness buffers below hold the result.
    h.engine.transport(loop, 4);
    h.run(6000);
    const LoopStorage& s = h.storage(loop);
    // A 10 ms ramp-in is 480 frames, so frame 2,000 is well past it. Three thousand frames equal
    // to frame 2,000 show that the write has settled.
    for (std::size_t i = 2000; i < 5000; ++i)
    {
        EXPECT_EQ(s.left[i], s.left[2000]) << "steady recording at frame " << i;
        EXPECT_EQ(s.right[i], s.right[2000]) << "steady recording at frame " << i;
    }
    return {status, s.left[2000], s.right[2000]};
}

// A group applies only when its Present flag is set. The write gain of 0.1 is therefore ignored,
// while the keep gain of 0 wipes the old 0.25.
TEST(EngineBatchSettings, OnlyPresentGroupsApply)
{
    VoiceSettingsPatch patch;
    patch.inputGainLeft = 0.5;
    patch.inputGainLeftPresent = true; // the right side keeps its gain of 1
    patch.keepGain = 0.0;
    patch.keepGainPresent = true;
    patch.writeGain = 0.1; // not present: stays 1
    const RecordedPair r = recordAfterPatch(patch);
    EXPECT_EQ(r.patchStatus, EngineStatus::ok);
    EXPECT_DOUBLE_EQ(r.left, 0.5) << "0 x old + 1 x (0.5 x input)";
    EXPECT_DOUBLE_EQ(r.right, 1.0) << "0 x old + 1 x (1 x input)";
}

// A NaN write gain fails the patch. The input-gain group before it has already applied, while the
// keep-gain group after it has not. Left is 0.25 + 0.5 x 1 = 0.75 and right is 0.25 + 1 x 1 =
// 1.25.
TEST(EngineBatchSettings, StopsAtTheFirstFailingGroup)
{
    VoiceSettingsPatch patch;
    patch.inputGainLeft = 0.5;
    patch.inputGainLeftPresent = true;
    patch.writeGain = std::numeric_limits<double>::quiet_NaN();
    patch.writeGainPresent = true;
    patch.keepGain = 0.0;
    patch.keepGainPresent = true;
    const RecordedPair r = recordAfterPatch(patch);
    EXPECT_EQ(r.patchStatus, EngineStatus::invalidArgument);
    EXPECT_DOUBLE_EQ(r.left, 0.75) << "input gain applied, keep gain not: 1 x old + 0.5 x input";
    EXPECT_DOUBLE_EQ(r.right, 1.25);
}

// With zero slew, pan and volume reach their targets within the single 256-frame block that
// follows.
TEST(EngineBatchSettings, PanVolumeEnvelopeAndTapeStopGroups)
{
    EngineHarness h;
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);
    VoiceSettingsPatch patch;
    patch.pan = 0.5;
    patch.panSlewSeconds = 0.0;
    patch.panPresent = true;
    patch.volumeDb = -6.0;
    patch.volumeSlewSeconds = 0.0;
    patch.volumePresent = true;
    patch.noteAttack = 1.0;
    patch.noteDecay = 2.0;
    patch.noteSustain = 0.5;
    patch.noteRelease = 3.0;
    patch.mellotron = 2; // only 1 means "Mellotron"
    patch.noteStartPercent = 25.0;
    patch.noteEnvelopePresent = true;
    patch.tapeStopMode = 7; // out of range: "None"
    patch.tapeStopModePresent = true;
    ASSERT_EQ(h.engine.applyVoiceSettings(loop, patch), EngineStatus::ok);
    h.run(256);

    VoiceStatus s = h.engine.getVoiceStatus(loop);
    EXPECT_EQ(s.panTarget, 0.5);
    EXPECT_EQ(s.panCurrent, 0.5) << "no slew";
    EXPECT_NEAR(s.volumeTargetDb, -6.0, 1e-9);
    EXPECT_NEAR(s.volumeCurrentDb, -6.0, 1e-9);
    const Voice* voice = h.engine.findVoice(loop);
    const NoteEnvelope envelope = voice->getNoteVoices().getNoteEnvelope();
    EXPECT_EQ(envelope.attack, 1.0);
    EXPECT_EQ(envelope.decay, 2.0);
    EXPECT_EQ(envelope.sustain, 0.5);
    EXPECT_EQ(envelope.release, 3.0);
    EXPECT_FALSE(envelope.mellotron);
    EXPECT_EQ(envelope.noteStartPercent, 25.0);
    EXPECT_EQ(voice->getTapeStopRamp().getMode(), TapeStopMode::None);

    // Only the tape-stop group this time; the rest stays as it was.
    VoiceSettingsPatch modeOnly;
    // The mellotron value rides along, but the envelope group is not present, so it stays off.
    // Mode 2 reads back as Stop.
    modeOnly.tapeStopMode = 2;
    modeOnly.tapeStopModePresent = true;
    modeOnly.mellotron = 1;
    ASSERT_EQ(h.engine.applyVoiceSettings(loop, modeOnly), EngineStatus::ok);
    EXPECT_EQ(voice->getTapeStopRamp().getMode(), TapeStopMode::Stop);
    EXPECT_FALSE(voice->getNoteVoices().getNoteEnvelope().mellotron);
    EXPECT_EQ(h.engine.getVoiceStatus(loop).panTarget, 0.5);

    // A failing pan group stops the patch before the volume group.
    VoiceSettingsPatch broken;
    // The NaN pan fails first, so the -infinity volume in the same patch is never reached and the
    // target stays at -6 dB.
    broken.pan = std::numeric_limits<double>::quiet_NaN();
    broken.panPresent = true;
    broken.volumeDb = -std::numeric_limits<double>::infinity();
    broken.volumePresent = true;
    EXPECT_EQ(h.engine.applyVoiceSettings(loop, broken), EngineStatus::invalidArgument);
    EXPECT_NEAR(h.engine.getVoiceStatus(loop).volumeTargetDb, -6.0, 1e-9);
    // Without the pan group, the -infinity volume applies and reads back as the -160 dB floor.
    broken.panPresent = false;
    ASSERT_EQ(h.engine.applyVoiceSettings(loop, broken), EngineStatus::ok);
    EXPECT_EQ(h.engine.getVoiceStatus(loop).volumeTargetDb, -160.0) << "silence reads -160 dB";
    // An invalid handle is refused with invalidVoiceId even when the patch itself would apply.
    EXPECT_EQ(h.engine.applyVoiceSettings(invalidVoiceHandle, broken),
              EngineStatus::invalidVoiceId);
}

// Clearing ---------------------------------------------------------------------------

TEST(EngineClearLoop, ErasesAudioAndRegionButKeepsFlagsHeadsAndWindow)
{
    // This plays through one wrap and 512 frames more, so the clear happens mid-pass with a wrap
    // count of 1.
    RegionLoop f;
    f.h.engine.transport(f.loop, 2);
    f.h.run(48000 + 512);
    ASSERT_EQ(f.h.engine.getWrapCount(f.loop).value, 1u);
    std::vector<HeadInfo> before;
    f.h.engine.getHeads(f.loop, before);

    ASSERT_EQ(f.h.engine.clearLoop(f.loop), EngineStatus::ok);
    std::vector<HeadInfo> after;
    f.h.engine.getHeads(f.loop, after);
    // Clearing must leave every head's position and state exactly as they were.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ(after[i].positionSeconds, before[i].positionSeconds) << i;
        EXPECT_EQ(after[i].state, before[i].state) << i;
    }
    const VoiceStatus s = f.h.engine.getVoiceStatus(f.loop);
    EXPECT_EQ(s.playing, 1);
    EXPECT_DOUBLE_EQ(s.spanStartSeconds, 1.0) << "the region is gone: the span is the window";
    EXPECT_DOUBLE_EQ(s.spanEndSeconds, 2.0);
    // The wrap count restarts at 0 along with the span.
    EXPECT_EQ(f.h.engine.getWrapCount(f.loop).value, 0u);

    // After one more block, every frame of the 3 s buffer reads 0, including the parts of the old
    // region outside the window. The buffer entry's written range is now the window, frames 48,000
    // to 96,000.
    f.h.run(512);
    for (double x : f.h.storage(f.loop).left)
        ASSERT_EQ(x, 0.0);
    for (double x : f.h.storage(f.loop).right)
        ASSERT_EQ(x, 0.0);
    const EngineResult<BufferEntry> entry = f.h.engine.getBufferEntry(f.loop);
    EXPECT_EQ(entry.value.recordedStart, 48000u) << "the written range is the window";
    EXPECT_EQ(entry.value.recordedEnd, 96000u);
    EXPECT_EQ(entry.value.windowStart, 48000u);
    EXPECT_EQ(entry.value.windowEnd, 96000u);
}

TEST(EngineClearLoop, FromAnotherThreadTheAudioThreadFinishesTheClear)
{
    // Once audio runs on its own thread, a clear from another thread zeroes
    // the audio at once and leaves the voice's state to the audio thread's
    // next block.
    RegionLoop f;
    // Each call runs one 256-frame block on a new thread and joins it before returning. Blocks and
    // clearLoop therefore run on different threads but never at the same time.
    auto audioBlock = [&]
    {
        std::thread audio([&] { f.h.run(256); });
        audio.join();
    };
    audioBlock();
    ASSERT_EQ(f.h.engine.clearLoop(f.loop), EngineStatus::ok);
    // Frame 50,000 lies inside the window and held 0.25. It reads 0 right after clearLoop returns,
    // before any further block runs.
    EXPECT_EQ(f.h.storage(f.loop).left[50000], 0.0);
    EXPECT_DOUBLE_EQ(f.h.engine.getVoiceStatus(f.loop).spanStartSeconds, 0.5)
        << "not yet: the audio thread owns the voice";
    // The next audio block completes the clear, and the span and buffer entry then show the
    // window.
    audioBlock();
    EXPECT_DOUBLE_EQ(f.h.engine.getVoiceStatus(f.loop).spanStartSeconds, 1.0);
    EXPECT_EQ(f.h.engine.getBufferEntry(f.loop).value.recordedStart, 48000u);
}

// Reading while the audio thread plays -------------------------------------------

// Positions as seen by the reader: they only move forwards (backwards for a
// reversed loop) except when the head wraps, which jumps by most of a window.
class MonotonicWithinPass
{
public:
    MonotonicWithinPass(double windowSeconds, bool reverse)
        : window(windowSeconds), backwards(reverse)
    {
    }
    /// False when `x` moved the wrong way by less than half a window.
    bool accept(double x)
    {
        // Here is an example with a forward 0.1 s window. A read of 0.0505 after 0.149 is a drop
        // of 0.0985, more than 0.05, so it passes as a wrap. A read of 0.12 after 0.13 drops only
        // 0.01, so it is rejected.
        const bool ok = !seen || (backwards ? x <= last || x - last > 0.5 * window
                                            : x >= last || last - x > 0.5 * window);
        // Only changes between successive reads are counted. The counts both stop the read loop
        // and show that a head really moved.
        changes += seen && x != last ? 1 : 0;
        last = x;
        seen = true;
        return ok;
    }
    int changes = 0;

private:
    double window;
    bool backwards;
    double last = 0.0;
    bool seen = false;
};

// An audio thread runs blocks while this thread reads the status and heads of
// a forward loop (recording) and a reversed one in a tight loop, until the
// published positions of both moved 100 times (a wrap or more each). The
// audio thread lets one read pass finish between two blocks, so that no read
// misses more than a couple of blocks and a backward step can only be a wrap;
// the reads still run while `process` runs.
TEST(EngineReadoutThreads, ReaderNeverSeesATornPositionWhileAudioRuns)
{
    constexpr std::uint32_t block = 64;
    LoopEngine engine;
    ASSERT_EQ(engine.initialize({rate, 4, block}), EngineStatus::ok);
    // 9,600 frames is 0.2 s. The forward window [0.05 s, 0.15 s) is frames [2,400, 7,200), and
    // both windows fit inside the buffer.
    constexpr std::uint32_t capacity = 9600;
    std::vector<double> bufferL(capacity), bufferR(capacity);
    LoopCreateSpec spec;
    spec.bufferLeft = bufferL.data();
    spec.bufferRight = bufferR.data();
    spec.capacityFrames = capacity;
    spec.startSeconds = 0.05;
    spec.lengthSeconds = 0.1; // [2,400, 7,200)
    const VoiceHandle forward = engine.createLoop(spec).value;
    std::vector<double> otherL(capacity), otherR(capacity);
    spec.bufferLeft = otherL.data();
    spec.bufferRight = otherR.data();
    spec.startSeconds = 0.0;
    spec.lengthSeconds = 0.05; // [0, 2,400), played backwards at 1.5
    const VoiceHandle reverse = engine.createLoop(spec).value;
    // The reversed loop moves 1.5 frames per output frame, or 96 frames per 64-frame block.
    ASSERT_EQ(engine.setRate(reverse, -1.5), EngineStatus::ok);
    ASSERT_EQ(engine.transport(forward, 4), EngineStatus::ok);
    ASSERT_EQ(engine.transport(reverse, 2), EngineStatus::ok);

    // Joined on every way out of this function.
    struct AudioThread
    {
        // This is set after the first block. The reader waits on it, so no read happens before
        // something has been published.
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::atomic<bool> failed{false};
        // The count of finished read passes. After each block the audio thread waits until this
        // count differs from its value taken before the block.
        std::atomic<long> readPasses{0};
        std::thread thread;
        void finishPass()
        {
            // The release store pairs with the audio thread's acquire wait, and notify_all wakes
            // it if it is blocked.
            readPasses.fetch_add(1, std::memory_order_release);
            readPasses.notify_all();
        }
        // Setting stop and then bumping the pass count releases a wait that may be pending, so the
        // join cannot hang. This also runs when an ASSERT leaves the test early.
        ~AudioThread()
        {
            stop.store(true, std::memory_order_release);
            finishPass();
            if (thread.joinable())
                thread.join();
        }
    } audio;
    audio.thread = std::thread(
        [&]
        {
            std::vector<double> in(block, 0.1), outL(block), outR(block);
            while (!audio.stop.load(std::memory_order_acquire))
            {
                // The count is taken before process. If the reader finishes a pass while the block
                // runs, the wait below returns at once instead of stalling.
                const long passes = audio.readPasses.load(std::memory_order_acquire);
                if (engine.process({in.data(), in.data(), outL.data(), outR.data(), block}) !=
                    EngineStatus::ok)
                    audio.failed.store(true, std::memory_order_release);
                // Only the first block flips the flag and wakes the reader.
                if (!audio.started.exchange(true, std::memory_order_acq_rel))
                    audio.started.notify_all();
                // This thread is the only writer of failed, so a relaxed load sees its own store.
                if (audio.failed.load(std::memory_order_relaxed))
                    break;
                audio.readPasses.wait(passes, std::memory_order_acquire);
            }
        });
    audio.started.wait(false, std::memory_order_acquire);
    ASSERT_FALSE(audio.failed.load()) << "process failed";

    struct Watched
    {
        VoiceHandle loop;
        double start;
        double end;
        bool reversed;
        MonotonicWithinPass published;
        MonotonicWithinPass activeHead;
        // Inside the window; a reversed wrap starts the new head on the
        // window end itself.
        bool holds(double x) const { return x >= start && (reversed ? x <= end : x < end); }
    };
    // The forward window is 0.1 s long and half-open. The reversed window is 0.05 s long and also
    // accepts its end, where a reversed wrap starts.
    Watched watched[] = {{forward, 0.05, 0.15, false, {0.1, false}, {0.1, false}},
                         {reverse, 0.0, 0.05, true, {0.05, true}, {0.05, true}}};
    // 9,600 / 48,000 = 0.2 s, the bound every head position must stay below.
    const double capacitySeconds = capacity / rate;
    std::vector<HeadInfo> heads;
    long reads = 0;
    // Each change needs at least one block. A hundred forward blocks cover 6,400 frames, more than
    // the 4,800-frame window. A hundred reversed blocks cover 9,600 frames, four 2,400-frame
    // windows. So both loops wrap.
    while (watched[0].published.changes < 100 || watched[1].published.changes < 100)
    {
        for (Watched& w : watched)
        {
            const VoiceStatus s = engine.getVoiceStatus(w.loop);
            ASSERT_EQ(s.status, EngineStatus::ok);
            ASSERT_EQ(s.playing, 1);
            ASSERT_TRUE(w.holds(s.positionSeconds))
                << "published position " << s.positionSeconds << " at read " << reads;
            ASSERT_TRUE(w.published.accept(s.positionSeconds))
                << "published position went the wrong way at read " << reads;
            ASSERT_GE(s.phase, 0.0);
            ASSERT_LT(s.phase, 1.0);

            ASSERT_EQ(engine.getHeads(w.loop, heads), EngineStatus::ok);
            ASSERT_EQ(heads.size(), 2u);
            ASSERT_EQ(heads[0].kind, 0);
            ASSERT_EQ(heads[1].kind, 1);
            for (const HeadInfo& head : heads)
            {
                ASSERT_GE(head.positionSeconds, 0.0) << "inside the buffer, read " << reads;
                ASSERT_LT(head.positionSeconds, capacitySeconds) << "read " << reads;
                ASSERT_GE(head.phase, 0.0);
                ASSERT_LT(head.phase, 1.0);
                // Play heads of a loop without notes read a gain of exactly 0 or 1, never a value
                // in between.
                ASSERT_TRUE(head.gain == 0.0 || head.gain == 1.0);
            }
            ASSERT_TRUE(w.activeHead.accept(heads[0].positionSeconds))
                << "active head went the wrong way at read " << reads;
            // Never caught in the middle of a frame, past the edge before its
            // wrap: the board only holds whole blocks.
            ASSERT_TRUE(w.holds(heads[0].positionSeconds))
                << "active head at " << heads[0].positionSeconds << ", read " << reads;
        }
        ++reads;
        // The pass is finished only after both loops have been read, which releases the next
        // block.
        audio.finishPass();
    }
    EXPECT_FALSE(audio.failed.load()) << "process failed";
    // Each active head must have moved at least once, so the position checks above did not pass on
    // a frozen board.
    EXPECT_GE(watched[0].activeHead.changes, 1);
    EXPECT_GE(watched[1].activeHead.changes, 1);
}

} // namespace
} // namespace vesk::test
