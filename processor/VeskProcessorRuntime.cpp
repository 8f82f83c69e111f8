// VeskProcessor: the live-coding runtime's lifecycle. The runtime starts
// when the window is first opened (or its button is used) inside a real
// host wrapper, and stops with the processor.
#include "VeskProcessor.h"

#include "JuceRuntimeHostApi.h"
#include "ProcessorLog.h"
#include "RuntimeLauncher.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{

namespace
{
/// Routes the runtime's "[tamu] " lines to the framework's logger.
class LoggerRuntimeLogSink final : public RuntimeLogSink
{
public:
    void logLine(const std::string& line) override { vesk::logLine(juce::String(line)); }
};
} // namespace

void VeskProcessor::startLiveCodingRuntime()
{
    if (wrapperType == juce::AudioProcessor::wrapperType_Undefined)
        return;
    if (runtimeLauncher == nullptr)
        runtimeLauncher = std::make_unique<RuntimeLauncher>(
            std::make_shared<LoggerRuntimeLogSink>(), [this] { return std::make_unique<JuceRuntimeHostApi>(*this); });
    runtimeLauncher->start();
}

std::string VeskProcessor::liveCodingUrl() const
{
    return runtimeLauncher != nullptr ? runtimeLauncher->webUrl() : std::string{};
}

void VeskProcessor::stopLiveCodingRuntime()
{
    if (runtimeLauncher != nullptr)
        runtimeLauncher->stop();
    runtimeLauncher.reset();
}

juce::AudioProcessorEditor* VeskProcessor::createEditor()
{
    runPendingFirstRunBootstrap();
    startGridRuntime();
    startLiveCodingRuntime();
    // The host's own parameter view until the loop field window arrives: it
    // shows and edits the 43 loop parameters of the selected loop.
    return new juce::GenericAudioProcessorEditor(*this);
}

} // namespace vesk
