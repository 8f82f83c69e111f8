#include "VeskProcessor.h"

namespace vesk
{

juce::AudioProcessor::BusesProperties VeskProcessor::makeBuses()
{
    return juce::AudioProcessor::BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

VeskProcessor::VeskProcessor() : juce::AudioProcessor(makeBuses())
{
    addHostParameters();
}

void VeskProcessor::addHostParameters()
{
    const auto& specs = hostParameterSpecs();
    for (int i = 0; i < hostParameterCount; ++i)
    {
        const HostParameterSpec& spec = specs[static_cast<std::size_t>(i)];
        auto parameter = std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{spec.id, hostParameterVersionHint}, spec.name,
            juce::NormalisableRange<float>(spec.min, spec.max, spec.step), spec.defaultValue);
        hostParameters[static_cast<std::size_t>(i)] = parameter.get();
        addParameter(parameter.release());
    }
}

float VeskProcessor::getHostParameterValue(int hostIndex) const noexcept
{
    if (hostIndex < 0 || hostIndex >= hostParameterCount)
        return 0.0f;
    const auto* parameter = hostParameters[static_cast<std::size_t>(hostIndex)];
    return parameter != nullptr ? parameter->get() : 0.0f;
}

void VeskProcessor::beginHostParameterGesture(int hostIndex)
{
    if (hostIndex >= 0 && hostIndex < hostParameterCount)
        hostParameters[static_cast<std::size_t>(hostIndex)]->beginChangeGesture();
}

void VeskProcessor::endHostParameterGesture(int hostIndex)
{
    if (hostIndex >= 0 && hostIndex < hostParameterCount)
        hostParameters[static_cast<std::size_t>(hostIndex)]->endChangeGesture();
}

void VeskProcessor::setHostParameterValue(int hostIndex, float value)
{
    if (hostIndex < 0 || hostIndex >= hostParameterCount || std::isnan(value))
        return;
    auto* parameter = hostParameters[static_cast<std::size_t>(hostIndex)];
    const auto& range = parameter->getNormalisableRange();
    const float clamped = juce::jlimit(range.start, range.end, value);
    parameter->setValueNotifyingHost(range.convertTo0to1(clamped));
}

void VeskProcessor::beginPanVolumeGesture()
{
    beginHostParameterGesture(0);
    beginHostParameterGesture(1);
}

void VeskProcessor::endPanVolumeGesture()
{
    endHostParameterGesture(0);
    endHostParameterGesture(1);
}

void VeskProcessor::setPanVolume(float pan, float volumeDb)
{
    setHostParameterValue(0, pan);
    setHostParameterValue(1, volumeDb);
}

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
