// VeskProcessor: the grid runtime's lifecycle. The runtime is created on
// first use (constructor, prepareToPlay, createEditor), started each time,
// and stopped with the processor.
#include "VeskProcessor.h"

#include "ProcessorLog.h"

namespace vesk
{

void VeskProcessor::startGridRuntime()
{
    if (monomeRuntime == nullptr)
    {
        MonomeRuntimeOptions options;
        options.log = [](const std::string& line) { logLine(juce::String(line)); };
        monomeRuntime = std::make_unique<MonomeRuntime>(
            [this](unsigned x, unsigned y, bool pressed) { onGridKey(x, y, pressed); },
            [this](int cols, int rows, std::vector<float>& brightness) { onGridFrame(cols, rows, brightness); },
            std::move(options));
    }
    monomeRuntime->start();
}

void VeskProcessor::stopGridRuntime()
{
    if (monomeRuntime != nullptr)
        monomeRuntime->stop();
    monomeRuntime.reset();
}

MonomeStatusSummary VeskProcessor::monomeStatusSummary() const
{
    if (monomeRuntime == nullptr)
        return {};
    return summarizeMonomeStatus(monomeRuntime->status());
}

void VeskProcessor::onGridKey(unsigned, unsigned, bool)
{
    // The grid surface gives keys their meaning; until then a key only
    // ripples on the grid itself.
}

void VeskProcessor::onGridFrame(int, int, std::vector<float>&)
{
    // The grid surface draws the tiles; until then the picture stays dark
    // under the runtime's ripples.
}

} // namespace vesk
