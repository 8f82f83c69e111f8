// VeskProcessor: the first-run greeting. On the very first start the
// embedded flute sample is imported into loop 1 and seconds 5..15 of it are
// selected; a marker in the settings folder keeps later starts empty.
#include "VeskProcessor.h"

#include "EmbeddedResources.h"
#include "ProcessorLog.h"
#include "SettingsFolder.h"

namespace vesk
{

void VeskProcessor::runPendingFirstRunBootstrap()
{
    if (!firstRunLoop)
        return;
    const VoiceHandle loop1 = *firstRunLoop;
    firstRunLoop.reset();
    if (loops.find(loop1) != nullptr)
        runFirstRunBootstrap(loop1);
}

void VeskProcessor::runFirstRunBootstrap(VoiceHandle loop1)
{
    if (readFirstRunMarker())
    {
        logLine("[VESK] First-run embedded flute import skipped (already completed).");
        return;
    }
    const EmbeddedData flute = embeddedFile("flute.wav");
    if (flute.data == nullptr || flute.size == 0)
    {
        logLine("[VESK] First-run embedded flute import missing binary resource: flute.wav");
        return;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto stream = std::make_unique<juce::MemoryInputStream>(flute.data, flute.size, false);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
    if (reader == nullptr)
    {
        logLine("[VESK] First-run embedded flute import failed: unreadable embedded audio.");
        return;
    }
    const auto imported = importAudioReader(*reader, loop1);
    if (!imported.ok)
    {
        logLine("[VESK] First-run embedded flute import failed: " + juce::String(imported.reason));
        return;
    }

    // Seconds 5..15 of the sample: the import puts it 10 s into the buffer.
    LoopSettings window;
    if (const auto applied = appliedSettings(imported.voice))
        window = applied->settings;
    window.loopStartSeconds = 15.0;
    window.loopLengthSeconds = 10.0;
    std::string debug;
    if (!applyLoopSettings(imported.voice, window, 3, false, &debug))
    {
        logLine("[VESK] First-run embedded flute import loaded, but loop window set failed: " + juce::String(debug));
        return;
    }
    // The move is queued for the next block; the loop's settings carry the
    // window it will have.
    if (auto current = currentSettings(imported.voice))
    {
        current->loopStartSeconds = window.loopStartSeconds;
        current->loopLengthSeconds = window.loopLengthSeconds;
        pipeline.setLoopSettings(imported.voice, *current);
    }
    logLine("[VESK] First-run embedded flute import loaded.");
    if (!writeFirstRunMarker())
        logLine("[VESK] First-run embedded flute import loaded but marker write failed; will retry next launch.");
}

} // namespace vesk
