// VeskProcessor: the host-facing audio processor, one per plug-in instance.
// It owns the loop engine, the loop list and every piece of cross-thread
// state the editor, grid and live-coding runtime read or write.
#pragma once

#include "HostParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace vesk
{

class VeskProcessor final : public juce::AudioProcessor
{
public:
    /// The plug-in's name as hosts show it.
    static constexpr const char* pluginName = "VESK";

    /// Message thread. Builds the buses ("Input"/"Output", stereo, enabled).
    VeskProcessor();
    ~VeskProcessor() override;

    // juce::AudioProcessor ----------------------------------------------------

    /// "VESK". Any thread.
    const juce::String getName() const override;

    /// True only when the main input set equals the main output set and that
    /// set is mono or stereo. Message thread.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    /// Message thread (or the host's set-up thread). Never reconfigures the
    /// engine: one engine frame is one host sample whatever the host's rate.
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    /// Audio thread. Never allocates, locks or blocks.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Host parameters (message thread unless noted) -------------------------

    /// Current plain value of host parameter 0..42; 0 for other indices.
    /// Any thread; a single float read.
    float getHostParameterValue(int hostIndex) const noexcept;

    /// Begins / ends a change gesture on one host parameter; ignored above 42.
    void beginHostParameterGesture(int hostIndex);
    void endHostParameterGesture(int hostIndex);

    /// Clamps `value` to the parameter's range and sets it with host
    /// notification; ignored above 42.
    void setHostParameterValue(int hostIndex, float value);

    /// Pan (host index 0) and volume (host index 1) together, for the loop
    /// field's drag gesture.
    void beginPanVolumeGesture();
    void endPanVolumeGesture();
    void setPanVolume(float pan, float volumeDb);

private:
    static BusesProperties makeBuses();
    void addHostParameters();

    /// Owned by the AudioProcessor; indexed by host index.
    std::array<juce::AudioParameterFloat*, hostParameterCount> hostParameters{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeskProcessor)
};

} // namespace vesk
