// Dropped files that are not what they claim: a directory, an empty file, a
// WAV cut short, and a compressed file whose header claims far more frames
// than its bytes can hold. Each is refused before any loop buffer is made
// for it, and the target loop keeps its audio.
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

juce::File writeAudio(juce::AudioFormat& format, const juce::File& file, int frames, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), 48000.0, 2, bits, {}, 0));
    stream.release();
    juce::AudioBuffer<float> buffer(2, std::max(frames, 1));
    for (int i = 0; i < frames; ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample(channel, i, 0.3f * std::sin(0.01f * static_cast<float>(i)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

/// A 16-bit stereo FLAC of 4800 frames whose STREAMINFO then claims
/// `claimedFrames` (a 36-bit field after rate, channels and bit depth).
juce::File lyingFlac(const juce::File& file, std::uint64_t claimedFrames)
{
    juce::FlacAudioFormat flac;
    writeAudio(flac, file, 4800, 16);
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    auto* b = static_cast<std::uint8_t*>(bytes.getData());
    // "fLaC" (4), block header (4), min/max block (4), min/max frame (6):
    // the sample count's top 4 bits share byte 21 with the bit depth.
    b[21] = static_cast<std::uint8_t>((b[21] & 0xf0) | ((claimedFrames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = static_cast<std::uint8_t>((claimedFrames >> (8 * (3 - i))) & 0xff);
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

/// Loop 1 holds a recording at its window start (10 s in).
void recordIntoLoop(ProcessorHarness& h)
{
    h->getEngine().transport(h.loop(0), static_cast<int>(TransportAction::playAndRecord));
    h.play(4800, [](long long) { return 0.5f; });
    h->getEngine().transport(h.loop(0), static_cast<int>(TransportAction::play));
    h.idle(1024);
}

double recordedLevel(ProcessorHarness& h)
{
    double sum = 0.0;
    const LoopEntry& entry = h->getLoops()[0];
    for (std::size_t i = 480000; i < 484800; ++i)
        sum += std::abs(entry.audioLeft[i]);
    return sum;
}

TEST(ImportBadInput, FilesThatAreNotWhatTheyClaimLeaveTheLoopAsItWas)
{
    ProcessorHarness h;
    recordIntoLoop(h);
    const VoiceHandle loop = h.loop(0);
    const double level = recordedLevel(h);
    ASSERT_GT(level, 100.0);
    const juce::File root = h.folder.root;

    const auto directory = root.getChildFile("folder.wav");
    directory.createDirectory();
    const auto empty = root.getChildFile("empty.wav");
    empty.create();
    juce::WavAudioFormat wav;
    const auto cut = writeAudio(wav, root.getChildFile("cut.wav"), 48000, 16);
    {
        juce::FileOutputStream out(cut);
        out.setPosition(cut.getSize() / 2);
        out.truncate();
    }
    const auto flac = lyingFlac(root.getChildFile("liar.flac"), 100'000'000);
    ASSERT_LT(flac.getSize(), 20000);

    struct Case
    {
        juce::File file;
        const char* reason;
    };
    for (const Case& c :
         {Case{directory, "Unsupported or unreadable audio file"},
          Case{empty, "Unsupported or unreadable audio file"},
          Case{cut, "Failed to decode audio file"}, Case{flac, "Failed to decode audio file"}})
    {
        const auto result = h->importAudioFile(c.file, loop);
        EXPECT_FALSE(result.ok) << c.file.getFileName();
        EXPECT_EQ(result.reason, c.reason) << c.file.getFileName();
        ASSERT_EQ(h->getLoops().size(), 1u);
        EXPECT_EQ(h.loop(0), loop) << c.file.getFileName();
        EXPECT_EQ(h->getLoops()[0].audioLeft.size(), 80u * 48000u) << c.file.getFileName();
        EXPECT_EQ(recordedLevel(h), level) << c.file.getFileName();
    }
}

} // namespace
} // namespace vesk
