/*
 * Hosts the built VST3 bundle for the tests through JUCE: the bundle path is scanned into a
 * description, the description becomes a live instance, and blocks of generated input are pushed
 * through that instance. The state helpers convert between a bare plug-in chunk and the
 * XML-in-binary form a JUCE host stores, and remove the trailer that JUCE's VST3 wrapper appends.
 * Failures are reported through gtest, so callers only check for an empty or null result.
 */
#include "PluginHost.h"

#include <cstring>

#include <gtest/gtest.h>

namespace vesk::hosttest
{

juce::File builtBundle()
{
    return juce::File(VESK_VST3_BUNDLE);
}

juce::PluginDescription describeBuiltPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, builtBundle().getFullPathName());
    if (found.isEmpty())
    {
        ADD_FAILURE() << "no plug-in found in " << builtBundle().getFullPathName();
        return {};
    }
    // Only the first type found in the bundle is used.
    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin(double sampleRate, int blockSize)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    const auto description = describeBuiltPlugin();
    juce::String error;
    auto instance = formats.createPluginInstance(description, sampleRate, blockSize, error);
    if (instance == nullptr)
        ADD_FAILURE() << "loading failed: " << error;
    return instance;
}

juce::AudioBuffer<float> renderBlocks(juce::AudioPluginInstance& plugin, int blockSize, int blockCount,
                                      const std::function<float(int channel, juce::int64 frame)>& input)
{
    // processBlock works in place, so the buffer needs as many channels as the larger of the input
    // and output layouts.
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(channels, blockSize);
    juce::AudioBuffer<float> rendered(2, blockSize * blockCount);
    juce::MidiBuffer midi;
    for (int b = 0; b < blockCount; ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample(ch, i, input(ch, static_cast<juce::int64>(b) * blockSize + i));
        midi.clear();
        plugin.processBlock(block, midi);
        for (int ch = 0; ch < 2; ++ch)
            rendered.copyFrom(ch, b * blockSize, block, std::min(ch, channels - 1), 0, blockSize);
    }
    return rendered;
}

juce::MemoryBlock wrapForHost(const juce::MemoryBlock& chunk)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(chunk.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(state, out);
    return out;
}

juce::MemoryBlock unwrapFromHost(const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText());
    const juce::String magic = "JUCEPrivateData";
    const auto size = component.getSize();
    const auto magicSize = static_cast<std::size_t>(magic.length());
    // The trailer ends with the magic text, preceded by an 8-byte length; the 16 covers that
    // length plus 8 more bytes that sit before the private data.
    if (size >= magicSize + 16 &&
        juce::String::fromUTF8(static_cast<const char*>(component.getData()) + size - magicSize, static_cast<int>(magicSize)) == magic)
    {
        std::uint64_t privateSize = 0;
        std::memcpy(&privateSize, static_cast<const char*>(component.getData()) + size - magicSize - 8, 8);
        // Drops the magic, the length, the private data and the 8 bytes before it. For example,
        // 1000 bytes with the 15-byte magic and 40 private bytes leave 1000 - 15 - 8 - 40 - 8 =
        // 929.
        component.setSize(size - magicSize - 8 - static_cast<std::size_t>(privateSize) - 8);
    }
    return component;
}

} // namespace vesk::hosttest
