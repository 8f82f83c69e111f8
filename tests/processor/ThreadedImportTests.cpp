// Audio import with audio running on its own thread, and imports that meet a
// lying file header or the memory limit (in child processes with a capped
// address space): never a crash, never a lost loop.
#include "MemoryLimit.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ThreadedHost;

void writeLittleEndian(juce::MemoryOutputStream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte(static_cast<char>((value >> (8 * i)) & 0xff));
}

/// A 60-byte PCM WAV (stereo, 16 bit, 48 kHz) whose data chunk claims
/// `claimedFrames` frames but holds 4.
juce::File lyingWav(const juce::File& file, std::uint32_t claimedFrames)
{
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    writeLittleEndian(out, 52, 4);
    out.write("WAVEfmt ", 8);
    writeLittleEndian(out, 16, 4);
    writeLittleEndian(out, 1, 2);          // PCM
    writeLittleEndian(out, 2, 2);          // channels
    writeLittleEndian(out, 48000, 4);      // rate
    writeLittleEndian(out, 48000 * 4, 4);  // bytes per second
    writeLittleEndian(out, 4, 2);          // bytes per frame
    writeLittleEndian(out, 16, 2);         // bits
    out.write("data", 4);
    writeLittleEndian(out, claimedFrames * 4, 4);
    for (int i = 0; i < 16; ++i)
        out.writeByte(static_cast<char>(i));
    file.replaceWithData(out.getData(), out.getDataSize());
    return file;
}

juce::File writeWav(const juce::File& file, int frames, const std::function<float(int)>& value)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 2, 16, {}, 0));
    stream.release();
    juce::AudioBuffer<float> buffer(2, 1 << 16);
    for (int done = 0; done < frames; done += buffer.getNumSamples())
    {
        const int n = std::min(buffer.getNumSamples(), frames - done);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample(0, i, value(done + i));
            buffer.setSample(1, i, value(done + i));
        }
        writer->writeFromAudioSampleBuffer(buffer, 0, n);
    }
    return file;
}

/// In a child process: one loop that holds a recording, the address space
/// capped `headroomBytes` above its use, then the import. Exit codes: 0 the
/// import was refused and the loop is as it was, 1 the import succeeded into
/// the loop, 2 the loop was lost or changed by a failed import.
int importWithHeadroom(const juce::File& file, std::size_t headroomBytes)
{
    test::ProcessorHarness h;
    const VoiceHandle loop = h.loop(0);
    h->getEngine().transport(loop, static_cast<int>(TransportAction::playAndRecord));
    h.play(4800, [](long long) { return 0.5f; });
    h->getEngine().transport(loop, static_cast<int>(TransportAction::play));
    h.idle(1024);
    const std::size_t frames = h->getLoops()[0].audioLeft.size();
    test::limitAddressSpaceGrowth(headroomBytes);
    const auto result = h->importAudioFile(file, loop);
    if (h->getLoops().size() != 1)
        return 2;
    const LoopEntry& entry = h->getLoops()[0];
    if (result.ok)
        return entry.voice == result.voice && entry.loopNumber == 1 ? 1 : 2;
    double recorded = 0.0; // the recording sits at the window start, 10 s in
    for (std::size_t i = 480000; i < 484800 && i < entry.audioLeft.size(); ++i)
        recorded += std::abs(entry.audioLeft[i]);
    const bool untouched = entry.voice == loop && entry.audioLeft.size() == frames && recorded > 100.0;
    return untouched ? 0 : 2;
}

TEST(ThreadedImportDeathTest, AHeaderClaimingMoreFramesThanTheFileHoldsIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempSettingsFolder scratch;
    const auto file = lyingWav(scratch.root.getChildFile("liar.wav"), 100'000'000);
    ASSERT_EQ(file.getSize(), 60);
    EXPECT_EXIT(std::exit(importWithHeadroom(file, 256u << 20)), ::testing::ExitedWithCode(0), "");

    // And in the running instance: the reason, and the loop stays.
    ThreadedHost host;
    host.start();
    const VoiceHandle loop = host.loop(0);
    const auto result = host->importAudioFile(file, loop);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "Failed to decode audio file");
    ASSERT_EQ(host->getLoops().size(), 1u);
    EXPECT_EQ(host.loop(0), loop);
}

TEST(ThreadedImportDeathTest, RunningOutOfMemoryNeverCostsTheLoop)
{
    VESK_SKIP_UNDER_THREAD_SANITIZER();
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempSettingsFolder scratch;
    // 16 M frames (333 s, a 64 MB file): a padded loop of 16.96 M frames
    // needs 271 MB of buffers. (The budgets leave room for the up to 64 MB
    // of freed heap a process may still count as used.)
    const auto file = writeWav(scratch.root.getChildFile("long.wav"), 16'000'000,
                               [](int i) { return 0.2f * std::sin(static_cast<float>(i) * 0.01f); });
    // Not even the new buffers fit: refused before the loop is touched.
    EXPECT_EXIT(std::exit(importWithHeadroom(file, 100u << 20)), ::testing::ExitedWithCode(0), "");
    // The new buffers fit once: enough, since nothing is held twice.
    EXPECT_EXIT(std::exit(importWithHeadroom(file, 420u << 20)), ::testing::ExitedWithCode(1), "");
}

TEST(ThreadedImport, IntoEveryLoopOfAFullSessionWhileAudioRuns)
{
    ThreadedHost host;
    host.start();
    while (host->getLoops().size() < 16)
        ASSERT_TRUE(host->addEmptyLoop().ok);
    test::TempSettingsFolder scratch;
    const auto file = writeWav(scratch.root.getChildFile("short.wav"), 24000, [](int) { return 0.25f; });
    // All sixteen engine voices are in use: the old voice has to go first.
    const VoiceHandle old = host.loop(7);
    const auto result = host->importAudioFile(file, old);
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_NE(result.voice, old);
    ASSERT_EQ(host->getLoops().size(), 16u);
    EXPECT_EQ(host->getLoops().find(result.voice)->loopNumber, 8) << "the loop keeps its number";
    host.waitBlocks(2);
    const auto window = host->getEngine().getLoopWindow(result.voice);
    ASSERT_TRUE(window.ok());
    EXPECT_NEAR(window.value.startSeconds, 10.0, 1e-9);
    EXPECT_NEAR(window.value.endSeconds, 10.5, 1e-9);
    EXPECT_EQ(host->getEngine().getCommandOverflowCount(), 0u);
}

} // namespace
} // namespace vesk
