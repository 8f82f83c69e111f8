// What a host sees when it loads VESK: identity, buses, MIDI, and blocks
// processed at common rates and sizes.
#include "PluginHost.h"

#include <gtest/gtest.h>

namespace vesk::hosttest
{
namespace
{

TEST(HostIdentity, BundleDescribesVeskVersionAndMidiInput)
{
    // The bundle must exist before anything is loaded from it, so a missing build stops here and
    // prints the path that was looked for.
    ASSERT_TRUE(builtBundle().isDirectory()) << builtBundle().getFullPathName();
    // The description is read from the bundle before any instance is loaded, and it must say VST3,
    // the name VESK, the version in VESK_EXPECTED_VERSION, and not an instrument.
    const auto description = describeBuiltPlugin();
    EXPECT_EQ(description.name, "VESK");
    EXPECT_EQ(description.version, VESK_EXPECTED_VERSION);
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_FALSE(description.isInstrument);

    // Both the input and the output side are two-channel, and only MIDI input is offered.
    auto plugin = loadBuiltPlugin(48000.0, 1024);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "VESK");
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(plugin->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin->getBus(false, 0)->getName(), "Output");
}

TEST(HostIdentity, AcceptsEqualMonoOrStereoLayoutsOnly)
{
    auto plugin = loadBuiltPlugin(48000.0, 1024);
    ASSERT_NE(plugin, nullptr);

    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    // Mono to mono and stereo to stereo pass; mono to stereo, stereo to mono and 5.1 to 5.1 are
    // refused.
    const Case cases[] = {
        {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true},
        {juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true},
        {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false},
        {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false},
        {juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        // checkBusesLayoutSupported only answers whether a layout would be taken, so the loop
        // leaves the current layout as it was.
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    // Back to the default, the layout every later test uses.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add(juce::AudioChannelSet::stereo());
    stereo.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(plugin->setBusesLayout(stereo));
}

TEST(HostIdentity, ProcessesBlocksAtCommonRatesAndSizes)
{
    struct Case
    {
        double rate;
        int block;
    };
    // Each case loads a fresh instance, so no rate or block size carries over from the case
    // before.
    for (const Case c : {Case{44100.0, 512}, Case{48000.0, 1024}, Case{96000.0, 4096}})
    {
        auto plugin = loadBuiltPlugin(c.rate, c.block);
        ASSERT_NE(plugin, nullptr);
        plugin->prepareToPlay(c.rate, c.block);
        // For example, 44100 / 512 = 86.1, truncated to 86, plus 1 gives 87 blocks (44,544
        // frames); 96000 / 4096 gives 23 + 1 = 24 blocks (98,304 frames).
        const int blocks = static_cast<int>(c.rate / c.block) + 1; // about one second
        const auto out = renderBlocks(*plugin, c.block, blocks, [&](int, juce::int64 frame) {
            return 0.25f * std::sin(2.0f * juce::MathConstants<float>::pi * 1000.0f *
                                    static_cast<float>(frame) / static_cast<float>(c.rate));
        });
        plugin->releaseResources();
        // ASSERT stops at the first non-finite sample instead of reporting every one.
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE(std::isfinite(out.getSample(ch, i))) << c.rate << " Hz, frame " << i;
        // getMagnitude is the peak over all channels, so 4.0 allows 16 times the input's 0.25
        // peak.
        EXPECT_LE(out.getMagnitude(0, out.getNumSamples()), 4.0f) << "output stays within sane levels";
    }
}

} // namespace
} // namespace vesk::hosttest
