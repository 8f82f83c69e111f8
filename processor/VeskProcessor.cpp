#include "VeskProcessor.h"

namespace vesk
{

juce::AudioProcessor::BusesProperties VeskProcessor::makeBuses()
{
    return juce::AudioProcessor::BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

VeskProcessor::VeskProcessor() : juce::AudioProcessor(makeBuses()) {}

VeskProcessor::~VeskProcessor() = default;

const juce::String VeskProcessor::getName() const
{
    return pluginName;
}

bool VeskProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void VeskProcessor::prepareToPlay(double, int) {}

void VeskProcessor::releaseResources() {}

void VeskProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

void VeskProcessor::getStateInformation(juce::MemoryBlock&) {}

void VeskProcessor::setStateInformation(const void*, int) {}

} // namespace vesk
