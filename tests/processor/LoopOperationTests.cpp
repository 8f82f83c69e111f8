// Loop operations on real files: import with padding, the import's refusals,
// duplicate, settings application clamps, MIDI split points and the control
// state's ordering through the processor.
#include "CapturingLogger.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

/// Writes a stereo 16-bit WAV of `frames` frames at `rate` with `value(frame)`.
juce::File writeWav(const juce::File& file, int frames, double rate, const std::function<float(int)>& value)
{
    // Deleting first matters because a juce::FileOutputStream opened on an existing file writes
    // from its end, so a rerun would leave the old samples in front of the new ones.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 16, {}, 0));
    EXPECT_NE(writer, nullptr);
    stream.release(); // the writer owns it now
    // At least one frame is allocated so the buffer is never zero-length; with zero frames nothing
    // is written from it at all.
    juce::AudioBuffer<float> buffer(2, std::max(frames, 1));
    for (int i = 0; i < frames; ++i)
    {
        // Both channels get the same value, so a test can check either side of the loop against
        // value(frame).
        buffer.setSample(0, i, value(i));
        buffer.setSample(1, i, value(i));
    }
    // With zero frames the writer still produces a WAV, but one with no samples, which the refusal
    // test uses to reach the length check rather than the unreadable-file check.
    if (frames > 0)
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

// The 3 s file lands 10 s into the buffer, so the buffer is 10 s before, 3 s of file and 10 s
// after: 23 s, which is 23 x 48000 = 1,104,000 frames.
TEST(Import, ThreeSecondsLandTenSecondsIntoATwentyThreeSecondBuffer)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    const auto file = writeWav(h.folder.root.getChildFile("three.wav"), 3 * 48000, 48000.0,
                               [](int i) { return 0.25f * std::sin(static_cast<float>(i) * 0.05f); });
    const VoiceHandle before = h.loop(0);
    const auto result = p.importAudioFile(file, before);
    ASSERT_TRUE(result.ok) << result.reason;
    h.idle(1024); // the window move applies at the next block
    ASSERT_EQ(p.getLoops().size(), 1u);
    const LoopEntry& entry = p.getLoops()[0];
    EXPECT_EQ(entry.loopNumber, 1) << "the loop keeps its number";
    EXPECT_EQ(entry.audioLeft.size(), 23u * 48000u);
    const auto w = p.getEngine().getLoopWindow(result.voice);
    ASSERT_TRUE(w.ok());
    EXPECT_NEAR(w.value.startSeconds, 10.0, 1e-9);
    EXPECT_NEAR(w.value.endSeconds, 13.0, 1e-9);
    // Frame 479,999 is the last frame before the file starts at 480,000, so it must be an
    // untouched zero.
    EXPECT_EQ(entry.audioLeft[10 * 48000 - 1], 0.0) << "padding before";
    // Frame 480,100 holds file sample 100, 0.25 x sin(5) ≈ -0.240; 1e-4 leaves room for 16-bit
    // rounding, whose step is about 3e-5.
    EXPECT_NEAR(entry.audioLeft[10 * 48000 + 100], 0.25 * std::sin(100 * 0.05), 1e-4) << "the file's samples";

    // Importing again into a buffer of exactly that size keeps the handle.
    const auto again = p.importAudioFile(file, result.voice);
    ASSERT_TRUE(again.ok);
    // The second import fits the existing 23 s buffer, so the loop keeps the same voice handle
    // instead of getting a new one.
    EXPECT_EQ(again.voice, result.voice);
}

TEST(Import, UnreadableFilesAreRefusedAndTheLoopStaysAsItWas)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    const VoiceHandle loop = h.loop(0);
    const auto missing = h.folder.root.getChildFile("missing.wav");
    const auto text = h.folder.root.getChildFile("notes.wav");
    text.replaceWithText("this is not audio, just words in a file called .wav");
    // A header-only WAV opens as audio but holds no frames, so its refusal reason differs from the
    // missing and text files.
    const auto empty = writeWav(h.folder.root.getChildFile("empty.wav"), 0, 48000.0, [](int) { return 0.0f; });

    struct Case
    {
        juce::File file;
        const char* reason;
    };
    for (const Case& c : {Case{missing, "Unsupported or unreadable audio file"},
                          Case{text, "Unsupported or unreadable audio file"},
                          Case{empty, "Audio file length is out of supported range"}})
    {
        // Each refusal is checked on the same target loop, so a case that changed the loop would
        // also fail the cases after it.
        const auto result = p.importAudioFile(c.file, loop);
        EXPECT_FALSE(result.ok) << c.file.getFileName();
        EXPECT_EQ(result.reason, c.reason) << c.file.getFileName();
        ASSERT_EQ(p.getLoops().size(), 1u);
        EXPECT_EQ(p.getLoops()[0].voice, loop) << "the loop is untouched";
        // 80 s x 48000 = 3,840,000 frames, the size loop 1 starts with, shows no buffer was
        // swapped in.
        EXPECT_EQ(p.getLoops()[0].audioLeft.size(), 80u * 48000u);
    }
    // Handle (77, 3) names no loop, yet the reason is still about the file, so the file is opened
    // before the target loop is looked up.
    const auto gone = p.importAudioFile(text, makeVoiceHandle(77, 3));
    EXPECT_EQ(gone.reason, "Unsupported or unreadable audio file") << "the file is checked first";
}

TEST(Duplicate, TheCopyPlaysTheSameAudio)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    const auto file = writeWav(h.folder.root.getChildFile("riff.wav"), 48000, 48000.0,
                               [](int i) { return 0.3f * std::sin(static_cast<float>(i) * 0.031f); });
    const auto imported = p.importAudioFile(file, h.loop(0));
    ASSERT_TRUE(imported.ok);
    // One block lets the import's window move apply before the loop is copied.
    h.idle(1024);
    const auto copy = p.duplicateLoop(imported.voice);
    ASSERT_TRUE(copy.ok) << copy.reason;
    h.idle(1024);
    ASSERT_EQ(p.getLoops().size(), 2u);
    // The copy takes the lowest free number; loop 1 holds 1, so it gets 2.
    EXPECT_EQ(p.getLoops().find(copy.voice)->loopNumber, 2);

    const auto a = p.getEngine().getLoopWindow(imported.voice);
    const auto b = p.getEngine().getLoopWindow(copy.voice);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NEAR(b.value.endSeconds - b.value.startSeconds, a.value.endSeconds - a.value.startSeconds, 1e-9);

    // Play each alone and compare what they sound like.
    auto render = [&](VoiceHandle loop) {
        p.getEngine().transport(loop, static_cast<int>(TransportAction::play));
        auto out = h.play(24000, nullptr);
        p.getEngine().transport(loop, static_cast<int>(TransportAction::stop));
        h.idle(9600);
        return out.first;
    };
    const auto original = render(imported.voice);
    const auto duplicate = render(copy.voice);
    double difference = 0.0, energy = 0.0;
    for (std::size_t i = 2400; i < original.size(); ++i)
    {
        difference += std::pow(original[i] - duplicate[i], 2.0);
        energy += std::pow(original[i], 2.0);
    }
    EXPECT_GT(energy, 1.0);
    // A ratio below 1e-6 means the difference is at least 60 dB below the original's energy.
    EXPECT_LT(difference / energy, 1e-6) << "the copy plays the same samples from the same place";
}

TEST(ApplySettings, FadeIsLimitedToAQuarterOfTheWindowAndLengthHasAFloor)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    const VoiceHandle loop = h.loop(0);
    h.idle(1024); // the new loop's own settings are applied by the first block
    LoopSettings s = *p.currentSettings(loop);
    s.loopStartSeconds = 10.0;
    s.loopLengthSeconds = 1.0;
    s.fadeTimeSeconds = 5.0;
    ASSERT_TRUE(p.applyLoopSettings(loop, s, 3, true));
    h.idle(1024);
    // The requested 5 s fade is held to a quarter of the 1 s window: 1.0 / 4 = 0.25 s.
    EXPECT_NEAR(p.getEngine().findVoice(loop)->getFadeSeconds(), 0.25, 1e-12);

    s.loopLengthSeconds = 0.0;
    std::string debug;
    ASSERT_TRUE(p.applyLoopSettings(loop, s, 2, false, &debug)) << debug;
    h.idle(1024);
    // A 0 s length is applied as 0.005 s, which is 240 frames at 48 kHz.
    EXPECT_NEAR(p.getEngine().getLoopLength(loop).value, 0.005, 1e-9) << "length 0 is applied as 5 ms";
    // rfind with position 0 only matches at the start, so this checks that the debug text begins
    // with that prefix.
    EXPECT_EQ(debug.rfind("update=0 loopWindow=0", 0), 0u) << debug;
}

TEST(MidiSplit, NotesStartOnTheirExactSample)
{
    // The note lands on the first frame, inside the first 1024 frames, and on frame 1024 itself.
    for (const int at : {0, 300, 1024})
    {
        ProcessorHarness h;
        VeskProcessor& p = *h;
        const auto file = h.folder.root.getChildFile("dc.wav");
        writeWav(file, 48000, 48000.0, [](int) { return 0.5f; });
        const auto imported = p.importAudioFile(file, h.loop(0));
        ASSERT_TRUE(imported.ok);
        auto settings = *p.currentSettings(imported.voice);
        // Zero attack and decay let the note reach the loop's level on its first frame, so silence
        // before and sound right after can be told apart sample by sample.
        settings.noteAttackSeconds = 0.0;
        settings.noteDecaySeconds = 0.0;
        settings.midiChannelMode = 1;
        // The settings go through the control pipeline, so the idle blocks that follow are what
        // apply them.
        p.control().setLoopSettings(imported.voice, settings);
        h.idle(2048);
        const auto out = h.play(2048, nullptr, {{at, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(127))}});
        for (int i = 0; i < std::min(at, 2048); ++i)
        {
            ASSERT_EQ(out.first[static_cast<std::size_t>(i)], 0.0f) << "silent before the note, frame " << i;
        }
        EXPECT_GT(std::abs(out.first[static_cast<std::size_t>(at) + 1]), 0.01f) << "sounding right after " << at;
    }
}

TEST(ControlState, ReplacementThenUpdatesAndUpdateThenRemovalThroughTheProcessor)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    ASSERT_TRUE(p.addEmptyLoop().ok);
    const VoiceHandle a = h.loop(0);
    const VoiceHandle b = h.loop(1);
    LoopSettings panned;
    panned.pan = 0.5;
    LoopSettings left;
    left.pan = -1.0;
    // The replacement gives both loops pan 0.5; the later per-loop update must then override it
    // for loop b.
    p.control().replaceControlState(a, GlobalSettings{}, LoopSettingsMap{{a, panned}, {b, panned}});
    p.control().setLoopSettings(b, left);
    h.idle(1024);
    EXPECT_EQ(p.control().published()->loops.at(b).pan, -1.0) << "updates after the replacement win";
    EXPECT_EQ(p.appliedSettings(b)->settings.pan, -1.0) << "and reach the engine";

    p.control().setLoopSettings(a, left);
    // The removal is queued after an update to the same loop, and it must be the one that takes
    // effect.
    p.control().removeLoopSettings(a);
    h.idle(1024);
    h.seconds += 1.0; // past the publication limit
    h.idle(1024);
    EXPECT_EQ(p.control().published()->loops.count(a), 0u) << "update then removal leaves no settings";
}

} // namespace
} // namespace vesk
