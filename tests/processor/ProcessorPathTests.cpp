// Paths a host takes that the other tests pass by: a mono bus, the footer
// waveform the processor draws every third block, record arms cancelled and
// the chain switched off while it runs, and a preset nothing of which fits.
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ProcessorHarness;
using test::ThreadedHost;

TEST(MonoBus, TheOneInputChannelFeedsBothSidesAndOnlyChannelZeroIsWritten)
{
    ProcessorHarness h;
    VeskProcessor& p = *h;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(p.setBusesLayout(mono));
    p.prepareToPlay(48000.0, 1024);

    const VoiceHandle loop = h.loop(0);
    ASSERT_TRUE(p.toggleLoopRecord(loop));
    juce::AudioBuffer<float> buffer(1, 1024);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < 1024; ++i)
            buffer.setSample(0, i, 0.5f);
        p.processBlock(buffer, midi);
    }
    ASSERT_TRUE(p.toggleLoopRecord(loop));
    h.idle(1024);

    const LoopEntry& entry = p.getLoops()[0];
    const std::size_t at = 480000 + 2048; // 10 s in: the window start, plus some
    EXPECT_GT(entry.audioLeft[at], 0.1) << "the input was recorded";
    EXPECT_EQ(entry.audioLeft[at], entry.audioRight[at]) << "channel 0 feeds both engine inputs";
}

TEST(FooterWaveform, TheProcessorDrawsTheChosenLoopEveryThirdBlock)
{
    ThreadedHost host;
    const VoiceHandle loop = host.loop(0);
    host->setFooterVoice(loop);
    host.setInput([](long long f) { return static_cast<float>(0.3 * std::sin(static_cast<double>(f) * 0.01)); });
    host.start();
    ASSERT_TRUE(host->toggleLoopRecord(loop));
    host.waitFrames(48000);
    ASSERT_TRUE(host->toggleLoopRecord(loop));
    host.waitBlocks(6);

    const auto waveform = host->readFooterWaveform(loop);
    ASSERT_TRUE(waveform.has_value());
    float peak = 0.0f;
    for (float x : waveform->points)
        peak = std::max(peak, std::abs(x));
    EXPECT_FLOAT_EQ(peak, 1.0f) << "normalised to the loudest point";
    // The take ends when the audio thread sees the second toggle: a busy
    // machine may run a few more blocks before this thread gets there.
    const VoiceStatus status = host->getEngine().getVoiceStatus(loop);
    ASSERT_EQ(status.status, EngineStatus::ok);
    EXPECT_GE(status.windowLengthSeconds, 1.0 - 256.0 / 48000.0) << "about 1 s recorded";
    // The footer shows the trimmed window (the take), not the 80 s buffer.
    EXPECT_NEAR(waveform->shownStartSeconds, 10.0, 1e-6);
    EXPECT_NEAR(waveform->shownLengthSeconds, status.windowLengthSeconds, 1e-6);
    EXPECT_FLOAT_EQ(waveform->windowStartFraction, 0.0f);
    EXPECT_FLOAT_EQ(waveform->windowEndFraction, 1.0f);
    int loud = 0;
    for (float x : waveform->points)
        loud += std::abs(x) > 0.05f ? 1 : 0;
    EXPECT_GT(loud, 400) << "the take's sine fills the overview";
    EXPECT_FALSE(host->readFooterWaveform(makeVoiceHandle(9, 9)).has_value()) << "only the loop asked for";
}

TEST(RecordArms, CancelledSingleArmsNeverFireAndSwitchingTheChainOffEndsIt)
{
    ThreadedHost host;
    ASSERT_TRUE(host->addEmptyLoop().ok);
    VeskProcessor& p = *host;
    GlobalSettings g = p.control().publishedGlobalSettings();
    g.recordThresholdDb = -30.0;
    p.control().setGlobalSettings(g);
    host.start();
    host.waitBlocks(2);
    const VoiceHandle one = host.loop(0);
    const VoiceHandle two = host.loop(1);

    // A single arm waits for the threshold, is cancelled, and never fires.
    ASSERT_TRUE(p.toggleLoopRecord(one));
    EXPECT_TRUE(p.isArmed(one));
    p.cancelRecordArms(RecordArmKind::single);
    EXPECT_FALSE(p.isArmed(one));
    host.setInput([](long long) { return 0.5f; });
    host.waitBlocks(4);
    EXPECT_EQ(p.getEngine().getVoiceStatus(one).recording, 0) << "a cancelled arm never fires";
    host.setInput(nullptr);

    // A chain running on loop 1 with a 0.1 s window ends when switched off:
    // at the wrap, recording does not move on to loop 2.
    LoopSettings s = *p.control().publishedLoopSettings(one);
    s.loopLengthSeconds = 0.1;
    s.lengthChanged = true;
    p.control().setLoopSettings(one, s);
    g.recordThresholdDb = -120.0;
    g.recordChainEnabled = true;
    p.control().setGlobalSettings(g);
    host.waitBlocks(4);
    ASSERT_TRUE(p.startRecordChain(one));
    EXPECT_TRUE(p.getRecordChain().active);
    p.setRecordChainEnabled(false);
    EXPECT_FALSE(p.getRecordChain().active);
    host.waitFrames(3 * 4800); // three passes of the window
    EXPECT_EQ(p.getEngine().getVoiceStatus(two).recording, 0) << "the chain did not advance";
}

TEST(Preset, ThreeLoopsOfNoAllocationCannotHoldAWindowAndAreLeftOut)
{
    // One frame each: no window of at least 0.005 s fits, so applying the
    // preset's window fails and each loop is removed again (the report says
    // which).
    ProcessorHarness h;
    std::vector<PresetLoop> preset(3);
    for (auto& loop : preset)
        loop.allocationSeconds = 0.0;
    std::string report;
    EXPECT_FALSE(h->replaceLoopsFromPreset(preset, &report));
    EXPECT_EQ(h->getLoops().size(), 0u);
    const auto lines = juce::StringArray::fromLines(juce::String(report));
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].startsWith("loop[" + juce::String(i) + "]: apply failed (update=0 loopWindow=1 "))
            << lines[i];
}

TEST(SaveLimit, ALoopThatCouldNeverBeSavedIsRefusedAndTheRestStillSaves)
{
    // 12,000 s at 48 kHz is 576 M frames: 4.6 GB in a chunk the host keeps
    // in at most 2 GiB. Refused before anything is allocated.
    ProcessorHarness h;
    std::vector<PresetLoop> preset(2);
    preset[0].allocationSeconds = 80.0;
    preset[1].allocationSeconds = 12000.0;
    std::string report;
    EXPECT_FALSE(h->replaceLoopsFromPreset(preset, &report));
    EXPECT_NE(report.find("loop[1]: failed to allocate loop (reason=session-too-large-to-save"), std::string::npos)
        << report;
    ASSERT_EQ(h->getLoops().size(), 1u);
    juce::MemoryBlock chunk;
    h->getStateInformation(chunk);
    const auto saved = viewStateChunk({static_cast<const std::uint8_t*>(chunk.getData()), chunk.getSize()});
    ASSERT_TRUE(saved.has_value()) << "the session that exists is saved";
    ASSERT_EQ(saved->loops.size(), 1u);
    EXPECT_EQ(saved->loops[0].header.frameCount, 80 * 48000) << "with its whole allocation";
}

} // namespace
} // namespace vesk
