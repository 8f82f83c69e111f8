// The processor at the host's sample rate: loops recorded at one rate keep
// their pitch, length and settings when the host prepares again at another;
// imports and sessions saved at another rate play at their pitch; and saves
// store only the audio that sounds, small and exact.
#include "CapturingLogger.h"
#include "ProcessorHarness.h"
#include "StateChunkCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

std::function<float(long long)> sineAt(double hz, double rate, double amplitude = 0.4)
{
    return [=](long long f)
    { return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * f / rate)); };
}

/// Frequency from rising zero crossings (interpolated), in Hz.
double frequencyOf(const std::vector<float>& x, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

double rmsOf(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += double(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

/// Records `seconds` of a 1 kHz sine into loop `index` at the harness's rate
/// and stops; the first pass trims the window to what was recorded.
void recordTone(ProcessorHarness& h, std::size_t index, double seconds)
{
    ASSERT_TRUE(h->toggleLoopRecord(h.loop(index)));
    h.play(static_cast<int>(std::lround(seconds * h.rate)), sineAt(1000.0, h.rate));
    ASSERT_TRUE(h->toggleLoopRecord(h.loop(index)));
    h.idle(static_cast<int>(0.3 * h.rate)); // post-roll
}

/// The loop's output with silence in: `seconds` after jumping to its start
/// and letting the jump's crossfade pass.
std::vector<float> playBack(ProcessorHarness& h, std::size_t index, double seconds)
{
    h->getEngine().seekFraction(h.loop(index), 0.0);
    h.idle(static_cast<int>(0.15 * h.rate));
    return h.play(static_cast<int>(seconds * h.rate), nullptr).first;
}

void prepareAt(ProcessorHarness& h, double rate, int block)
{
    h.rate = rate;
    h.block = block;
    h->prepareToPlay(rate, block);
}

/// A 2 s tone recorded into loop 1, panned and bass-boosted.
void recordPannedTone(ProcessorHarness& h)
{
    recordTone(h, 0, 2.0);
    LoopSettings s = *h->control().publishedLoopSettings(h.loop(0));
    s.pan = 0.5;
    s.tapeBassBoost = 3.0;
    h->control().setLoopSettings(h.loop(0), s);
    h.idle(2 * h.block);
}

struct RateSwitch
{
    double from;
    double to;
    int block;
};

class SampleRateSwitch : public ::testing::TestWithParam<RateSwitch>
{
};

// Preparing again at another rate keeps every loop: the same handle, the
// window's length in seconds, its settings, its transport, and the tone it
// holds at its pitch and level. A second loop that never recorded stays
// silent.
TEST_P(SampleRateSwitch, EveryLoopKeepsItsAudioPitchLengthAndSettings)
{
    const auto [from, to, block] = GetParam();
    ProcessorHarness h(from, block);
    ASSERT_TRUE(h->addEmptyLoop().ok);
    recordPannedTone(h);
    const VoiceHandle loop = h.loop(0);
    const auto windowBefore = h->getEngine().getLoopWindow(loop).value;
    // The tape stage and filters sound a little differently at each rate:
    // the level to keep is the one the same take has when recorded at the
    // new rate.
    ProcessorHarness reference(to, block);
    recordPannedTone(reference);
    const double referenceLevel = rmsOf(playBack(reference, 0, 1.0));

    test::CapturingLogger log;
    prepareAt(h, to, block);
    EXPECT_TRUE(log.lines().joinIntoString("\n").contains("[VESK] sample rate ")) << "the change is logged";
    EXPECT_EQ(h->getConfiguredSampleRate(), to);
    ASSERT_EQ(h->getLoops().size(), 2u);
    EXPECT_EQ(h.loop(0), loop) << "the loop keeps its handle";
    EXPECT_EQ(h->getLoops()[0].audioLeft.size(), static_cast<std::size_t>(std::lround(80.0 * to)))
        << "80 s of allocation at the new rate";
    const auto window = h->getEngine().getLoopWindow(loop).value;
    EXPECT_NEAR(window.endSeconds - window.startSeconds, windowBefore.endSeconds - windowBefore.startSeconds,
                1.0 / std::min(from, to));
    EXPECT_NEAR(window.startSeconds, windowBefore.startSeconds, 1.0 / std::min(from, to));
    const auto applied = h->appliedSettings(loop);
    ASSERT_TRUE(applied.has_value());
    EXPECT_DOUBLE_EQ(applied->settings.pan, 0.5);
    EXPECT_DOUBLE_EQ(applied->settings.tapeBassBoost, 3.0);
    EXPECT_EQ(h->getEngine().getVoiceStatus(loop).playing, 1) << "still playing";

    const auto played = playBack(h, 0, 1.0);
    EXPECT_NEAR(frequencyOf(played, to), 1000.0, 1.0) << "1 kHz within 0.1 %";
    EXPECT_NEAR(20.0 * std::log10(rmsOf(played) / referenceLevel), 0.0, 0.1)
        << "the level of the same take recorded at the new rate";
    EXPECT_EQ(h->getEngine().getBufferEntry(h.loop(1)).value.touchedEnd, 0u)
        << "the empty loop is still known silent";
}

INSTANTIATE_TEST_SUITE_P(Rates, SampleRateSwitch,
                         ::testing::Values(RateSwitch{48000.0, 44100.0, 512}, RateSwitch{44100.0, 48000.0, 16},
                                           RateSwitch{48000.0, 96000.0, 8192},
                                           RateSwitch{192000.0, 44100.0, 1024}));

// A 48 kHz file imported into a 44.1 kHz session plays at its own pitch.
TEST(SampleRate, ImportAtAnotherRatePlaysAtItsPitch)
{
    const double hostRate = 44100.0;
    ProcessorHarness h(hostRate, 512);
    const juce::File file = h.folder.root.getChildFile("tone48k.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
        ASSERT_NE(stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> tone(2, 48000);
        const auto wave = sineAt(1000.0, 48000.0);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample(0, i, wave(i)), tone.setSample(1, i, wave(i));
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples()));
    }
    const auto imported = h->importAudioFile(file, h.loop(0));
    ASSERT_TRUE(imported.ok) << imported.reason;
    h->getEngine().transport(imported.voice, static_cast<int>(TransportAction::play));
    // The import's window move lands with the next block.
    h.idle(h.block);
    const auto played = playBack(h, 0, 0.5);
    EXPECT_NEAR(frequencyOf(played, hostRate), 1000.0, 1.0);
}

// A session saved at 48 kHz opens in a 44.1 kHz host at its pitch and length;
// before the host has prepared, the engine takes on the session's rate.
TEST(SampleRate, SessionSavedAtAnotherRateKeepsItsPitchAndLength)
{
    ProcessorHarness source(48000.0, 1024);
    recordTone(source, 0, 1.5);
    juce::MemoryBlock chunk;
    source->getStateInformation(chunk);

    ProcessorHarness target(44100.0, 512);
    target->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    ASSERT_EQ(target->getLoops().size(), 1u);
    EXPECT_EQ(target->getConfiguredSampleRate(), 44100.0) << "a prepared host keeps its rate";
    EXPECT_EQ(target->getLoops()[0].audioLeft.size(), 80u * 44100u);
    const auto window = target->getEngine().getLoopWindow(target.loop(0)).value;
    EXPECT_NEAR(window.endSeconds - window.startSeconds, 1.5, 0.03);
    target->getEngine().transport(target.loop(0), static_cast<int>(TransportAction::play));
    EXPECT_NEAR(frequencyOf(playBack(target, 0, 0.5), 44100.0), 1000.0, 1.0);

    VeskProcessor unprepared;
    unprepared.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    EXPECT_EQ(unprepared.getConfiguredSampleRate(), 48000.0) << "the session's own rate";
}

// Saves hold what sounds: a new instance is a few kilobytes, a 2 s take in a
// 60 s allocation saves about 2 s of audio, and a restore gives back every
// sample, the window, the recorded range and the allocation exactly.
TEST(SmallSaves, OnlyTheAudioThatSoundsIsStoredAndComesBackExactly)
{
    ProcessorHarness fresh;
    juce::MemoryBlock empty;
    fresh->getStateInformation(empty);
    EXPECT_LT(empty.getSize(), 100u * 1024u) << "a default instance";

    ProcessorHarness h;
    ASSERT_TRUE(h->deleteLoop(h.loop(0)));
    const auto added = h->addLoop(60 * 48000, 50.0, 5.0, std::nullopt);
    ASSERT_TRUE(added.ok) << added.reason;
    recordTone(h, 0, 2.0);
    juce::MemoryBlock chunk;
    h->getStateInformation(chunk);
    const auto view = viewStateChunk({static_cast<const std::uint8_t*>(chunk.getData()), chunk.getSize()});
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->version, 4);
    ASSERT_EQ(view->loops.size(), 1u);
    EXPECT_EQ(view->loops[0].header.frameCount, 60 * 48000) << "the allocation is kept";
    std::int64_t stored = 0;
    for (const auto& range : view->loops[0].ranges)
        stored += range.count;
    EXPECT_GT(stored, 2 * 48000 - 1024);
    EXPECT_LT(stored, static_cast<std::int64_t>(2.5 * 48000)) << "the take and its post-roll, not 60 s";

    ProcessorHarness target;
    target->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    ASSERT_EQ(target->getLoops().size(), 1u);
    const LoopEntry& a = h->getLoops()[0];
    const LoopEntry& b = target->getLoops()[0];
    ASSERT_EQ(a.audioLeft.size(), b.audioLeft.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.audioLeft.size(); ++i)
        differing += (static_cast<float>(a.audioLeft[i]) != b.audioLeft[i] ||
                      static_cast<float>(a.audioRight[i]) != b.audioRight[i])
                         ? 1
                         : 0;
    EXPECT_EQ(differing, 0u) << "every sample as saved";
    const auto wa = h->getEngine().getVoiceStatus(h.loop(0));
    const auto wb = target->getEngine().getVoiceStatus(target.loop(0));
    EXPECT_DOUBLE_EQ(wa.windowLengthSeconds, wb.windowLengthSeconds);
    EXPECT_DOUBLE_EQ(wa.spanStartSeconds, wb.spanStartSeconds);
    EXPECT_DOUBLE_EQ(wa.spanEndSeconds, wb.spanEndSeconds);
    EXPECT_DOUBLE_EQ(wa.allocatedSeconds, wb.allocatedSeconds);

    juce::MemoryBlock again;
    target->getStateInformation(again);
    EXPECT_EQ(again.getSize(), chunk.getSize()) << "saving the restored loop stores the same ranges";
}

} // namespace
} // namespace vesk
