// The loop field's frame: 16 playing loops spread over an 840 x 760 field
// (or all stacked at its centre, the worst case: every blob over every
// other), painted into an image once per frame in each theme, with the two 120 Hz
// animation steps and the 60 Hz reconcile that lead up to a frame measured
// apart. Counter "frameOf4ms" = this thread's CPU time for one frame / 4 ms
// (goal: below 1); "wallOf4ms" the same in wall time, which on a shared,
// loaded machine also counts other processes' turns on the core.
#include "LoopManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockFrames = 1024;
constexpr double frameBudgetSeconds = 0.004;

struct FieldSession
{
    explicit FieldSession(bool stacked = false)
    {
        static const juce::File folder = []
        {
            auto f = juce::File::createTempFile("vesk-field-bench");
            f.createDirectory();
            ::setenv("VESK_SETTINGS_DIR", f.getFullPathName().toRawUTF8(), 1);
            f.getChildFile("first_run_bootstrap.json")
                .replaceWithText("{\"default_flute_loaded\": true}");
            return f;
        }();
        processor = std::make_unique<vesk::VeskProcessor>();
        processor->prepareToPlay(rate, blockFrames);
        while (processor->getLoops().size() < 16)
            processor->addEmptyLoop();
        for (std::size_t i = 0; i < 16; ++i)
        {
            const vesk::VoiceHandle id = processor->getLoops()[i].voice;
            vesk::LoopSettings s = processor->currentSettings(id).value();
            s.loopLengthSeconds = std::min(60.0, 0.3 * std::pow(1.45, static_cast<double>(i)));
            s.lengthChanged = true;
            if (!stacked)
            {
                const double angle = 2.399963 * static_cast<double>(i);
                const double r = 0.25 + 0.6 * static_cast<double>(i + 1) / 16.0;
                s.pan = 0.85 * r * std::cos(angle);
                s.volumeDb = vesk::volumeFromPosition(0.45 + 0.4 * r * std::sin(angle));
            }
            processor->control().setLoopSettings(id, s);
            processor->getEngine().transport(id, 2);
        }
        play(8);
        vesk::LoopManagerOptions options;
        options.startTimers = false;
        options.debugTiming = false;
        field = std::make_unique<vesk::LoopManager>(*processor, options);
        field->setBounds(0, 0, 840, 760);
        field->setSelection(processor->getLoops()[0].voice);
        for (int i = 0; i < 240; ++i)
            step();
    }

    void play(int blocks)
    {
        juce::AudioBuffer<float> buffer(2, blockFrames);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
        }
    }

    /// One 120 Hz animation step of every circle, and a reconcile every
    /// second step (the field's 60 Hz).
    void step()
    {
        if (++steps % 2 == 0)
            field->tick();
        for (const auto& circle : field->getLoops())
            circle->advanceAnimation();
    }

    std::unique_ptr<vesk::VeskProcessor> processor;
    std::unique_ptr<vesk::LoopManager> field;
    long steps = 0;
};

/// CPU time of the calling thread, seconds.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

double ratioOfBudget(std::chrono::steady_clock::duration elapsed,
                     benchmark::IterationCount iterations)
{
    return std::chrono::duration<double>(elapsed).count() / static_cast<double>(iterations) /
           frameBudgetSeconds;
}

void paintField(benchmark::State& state)
{
    FieldSession session(state.range(1) != 0);
    session.field->setThemeIndex(static_cast<int>(state.range(0)));
    juce::Image image(juce::Image::ARGB, 840, 760, true);
    std::chrono::steady_clock::duration painting{};
    double cpuSeconds = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        session.step();
        session.step();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        image.clear(image.getBounds());
        {
            juce::Graphics g(image);
            session.field->paintEntireComponent(g, true);
        }
        cpuSeconds += threadCpuSeconds() - cpuStart;
        painting += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
    state.counters["frameOf4ms"] =
        cpuSeconds / static_cast<double>(state.iterations()) / frameBudgetSeconds;
    state.counters["wallOf4ms"] = ratioOfBudget(painting, state.iterations());
}
// Arguments: theme, stacked.
BENCHMARK(paintField)
    ->ArgsProduct({{vesk::themeDark, vesk::themeLight, vesk::themeSmile}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void animateAndReconcile(benchmark::State& state)
{
    FieldSession session;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        session.step();
        session.step();
    }
    state.counters["frameOf4ms"] = (threadCpuSeconds() - cpuStart) /
                                   static_cast<double>(state.iterations()) / frameBudgetSeconds;
    state.counters["wallOf4ms"] =
        ratioOfBudget(std::chrono::steady_clock::now() - start, state.iterations());
}
BENCHMARK(animateAndReconcile)->Unit(benchmark::kMicrosecond);

} // namespace
