// The editor's cost: painting the whole window (16 loops, the selected one
// playing with its waveform, a toast and a hold result showing) into an
// image at scale 1 and 2 in each theme, and one timer tick of an idle window (nothing
// moving). Counters: "frameOf60Hz" = time of one paint / one 60 Hz frame
// (the 4 ms goal is 0.24); "coreFraction" = time of one idle tick x 60 ticks
// a second (the 3 % goal is 0.03). An idle tick invalidates nothing, so no
// paint follows it.
#include "VeskEditor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockFrames = 1024;

void quietSettingsFolder()
{
    // Off the user's settings folder; without the first-run marker the
    // greeting fills loop 1 with the flute, so the footer has a waveform.
    static const juce::File folder = []
    {
        auto f = juce::File::createTempFile("vesk-editor-bench");
        f.createDirectory();
        ::setenv("VESK_SETTINGS_DIR", f.getFullPathName().toRawUTF8(), 1);
        return f;
    }();
    folder.getChildFile("first_run_bootstrap.json").deleteFile();
}

/// CPU-independent ratio: wall time of one iteration x 60 (one 60 Hz frame
/// or tick a second).
double perSixtiethOfASecond(std::chrono::steady_clock::duration elapsed,
                            benchmark::IterationCount iterations)
{
    return std::chrono::duration<double>(elapsed).count() / static_cast<double>(iterations) * 60.0;
}

struct Session
{
    Session()
    {
        quietSettingsFolder();
        processor = std::make_unique<vesk::VeskProcessor>();
        processor->prepareToPlay(rate, blockFrames);
        while (processor->getLoops().size() < 16)
            processor->addEmptyLoop();
        vesk::VeskEditorOptions options;
        options.clock = [this] { return seconds; };
        options.display = vesk::UiDisplayInfo{true, 1.0, 96.0, 3840, 2160, 1.0};
        options.environment = vesk::UiScaleEnvironment{};
        options.startTimers = false;
        editor = std::make_unique<vesk::VeskEditor>(*processor, options);
    }

    void play(int blocks)
    {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
            seconds += blockFrames / rate;
        }
    }

    double seconds = 100.0;
    std::unique_ptr<vesk::VeskProcessor> processor;
    std::unique_ptr<vesk::VeskEditor> editor;
};

void paintWholeEditor(benchmark::State& state)
{
    const float scale = static_cast<float>(state.range(0));
    Session session;
    const vesk::VoiceHandle flute = session.processor->getLoops()[0].voice;
    session.editor->selectLoop(flute);
    session.processor->getEngine().transport(flute, 2);
    session.play(48);
    session.editor->setReadoutText("Volume\n0.00 dB");
    session.editor->showStatusMessage("flute.wav loaded", 0, 4.2, false);
    session.editor->showHoldResult("loading", "audio", false, 0.45, true);
    session.editor->applyTheme(static_cast<int>(state.range(1)), false);
    session.editor->tick();

    juce::Image image(juce::Image::ARGB, static_cast<int>(840 * scale),
                      static_cast<int>(760 * scale), true);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        session.editor->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
    state.counters["frameOf60Hz"] =
        perSixtiethOfASecond(std::chrono::steady_clock::now() - start, state.iterations());
}
// Arguments: scale, theme. The 16 loops lie stacked at the window's centre
// (the drawing's worst case).
BENCHMARK(paintWholeEditor)
    ->ArgsProduct({{1, 2}, {vesk::themeDark, vesk::themeLight, vesk::themeSmile}})
    ->Unit(benchmark::kMillisecond);

void idleTick(benchmark::State& state)
{
    Session session;
    session.editor->tick();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        session.seconds += 1.0 / 60.0;
        session.editor->tick();
    }
    state.counters["coreFraction"] =
        perSixtiethOfASecond(std::chrono::steady_clock::now() - start, state.iterations());
}
BENCHMARK(idleTick)->Unit(benchmark::kMicrosecond);

} // namespace
