// The processor's own cost on top of the engine: processBlock with 16 loops
// playing and recording at 48 kHz / 1,024, against the engine alone driven
// the same way in the same run, and the same block with the LFO and
// publication path busy (4 LFOs on every loop, host automation every block),
// the last also interleaved block by block with the plain one.
// Counter "blockFraction" = CPU time of one block / the block's duration;
// compare the three in one run.
#include "../state/QuietSession.h"
#include "VeskProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdlib>

namespace
{

constexpr int blockFrames = 1024;
constexpr double rate = 48000.0;

using vesk::bench::quietSettingsFolder;

void fillInput(juce::AudioBuffer<float>& buffer, long long& frame)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++frame)
    {
        const float x = 0.3f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 * static_cast<double>(frame) / rate));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
    }
}

std::unique_ptr<vesk::VeskProcessor> sixteenRecordingLoops()
{
    quietSettingsFolder();
    auto processor = std::make_unique<vesk::VeskProcessor>();
    processor->prepareToPlay(rate, blockFrames);
    while (processor->getLoops().size() < 16)
        processor->addEmptyLoop();
    for (std::size_t i = 0; i < processor->getLoops().size(); ++i)
        processor->toggleLoopRecord(processor->getLoops()[i].voice);
    return processor;
}

void processorBlock(benchmark::State& state)
{
    auto processor = sixteenRecordingLoops();
    juce::AudioBuffer<float> buffer(2, blockFrames);
    juce::MidiBuffer midi;
    long long frame = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fillInput(buffer, frame);
        state.ResumeTiming();
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    // Iterations x block duration per second of CPU time, inverted: the
    // CPU time of one block over the block's duration.
    state.counters["blockFraction"] =
        benchmark::Counter(blockFrames / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// 16 loops with 4 LFOs each and the host moving a parameter of the active
/// loop every block. `audible`: the LFOs move pan, volume, rate and send and
/// the host moves the volume, so the engine also works per frame (constant-
/// power pan, dB ramps, resampling: the engine's cost of modulation);
/// otherwise they move parameters whose engine cost does not depend on their
/// value (note attack with no note sounding, keep, fade, bias; the host moves
/// "Record New"), which leaves the cost of the processor's control and
/// publication path alone.
/// Gives each of the 16 loops its 4 LFOs (see processorBlockWithLfos) and
/// makes loop 1 the active loop the host automates; LFOs and publication
/// run on a clock that follows `frame`.
void addFourLfosPerLoop(vesk::VeskProcessor& processor, const long long& frame, bool audible)
{
    processor.setClock([&frame] { return static_cast<double>(frame) / rate; });
    for (std::size_t i = 0; i < processor.getLoops().size(); ++i)
    {
        const vesk::VoiceHandle loop = processor.getLoops()[i].voice;
        auto settings = *processor.currentSettings(loop);
        const double spread = 0.1 * static_cast<double>(i);
        if (audible)
        {
            settings.lfos[vesk::ParamIndex::reverbSend] = {true, true, 0.0, 0.5, 3.0 + spread, 0.0};
            settings.lfos[vesk::ParamIndex::pan] = {true, true, -0.8, 0.8, 5.0 + spread, 0.25};
            settings.lfos[vesk::ParamIndex::volume] = {true, true, -12.0, 0.0, 7.0, 0.5};
            settings.lfos[vesk::ParamIndex::rate] = {true, true, 0.98, 1.02, 11.0, 0.75};
        }
        else
        {
            // Not the send: a send above 0 wakes the reverb, an engine cost.
            settings.lfos[vesk::ParamIndex::noteAttack] = {true, true, 0.01, 0.1, 3.0 + spread, 0.0};
            settings.lfos[vesk::ParamIndex::recordKeep] = {true, true, 0.9, 1.0, 5.0 + spread, 0.25};
            settings.lfos[vesk::ParamIndex::fadeTime] = {true, true, 0.05, 0.2, 7.0, 0.5};
            settings.lfos[vesk::ParamIndex::tapeBias] = {true, true, -0.2, 0.2, 11.0, 0.75};
        }
        processor.control().setLoopSettings(loop, settings);
    }
    processor.control().setActiveLoop(processor.getLoops()[0].voice);
}

/// The host's automation move before block number `block`.
void moveHostParameter(vesk::VeskProcessor& processor, int block, bool audible)
{
    const float step = static_cast<float>(block % 12);
    if (audible)
        processor.setHostParameterValue(1, -6.0f - step); // "loop_volume_db"
    else
        processor.setHostParameterValue(4, 1.0f - 0.01f * step); // "loop_record_new"
}

/// 16 loops with 4 LFOs each and the host moving a parameter of the active
/// loop every block. `audible`: the LFOs move pan, volume, rate and send and
/// the host moves the volume, so the engine also works per frame (constant-
/// power pan, dB ramps, resampling: the engine's cost of modulation);
/// otherwise they move parameters whose engine cost does not depend on their
/// value (note attack with no note sounding, keep, fade, bias; the host moves
/// "Record New"), which leaves the cost of the processor's control and
/// publication path alone.
void processorBlockWithLfos(benchmark::State& state, bool audible)
{
    auto processor = sixteenRecordingLoops();
    long long frame = 0;
    addFourLfosPerLoop(*processor, frame, audible);
    juce::AudioBuffer<float> buffer(2, blockFrames);
    juce::MidiBuffer midi;
    int automation = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fillInput(buffer, frame);
        state.ResumeTiming();
        moveHostParameter(*processor, automation++, audible);
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["blockFraction"] =
        benchmark::Counter(blockFrames / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double threadCpuNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// The control path's share measured without the machine's drift: a plain
/// processor and one with the LFO and publication path busy (as
/// processorBlockWithLfos/controlPath) take turns block by block, the order
/// swapped every iteration, each block timed by the thread's own CPU clock.
/// "controlPathOverhead" = median busy block / median plain block - 1
/// (goal: 0.05 or less).
void controlPathOverheadInterleaved(benchmark::State& state)
{
    auto plain = sixteenRecordingLoops();
    auto busy = sixteenRecordingLoops();
    long long plainFrame = 0;
    long long busyFrame = 0;
    addFourLfosPerLoop(*busy, busyFrame, false);
    juce::AudioBuffer<float> plainBuffer(2, blockFrames);
    juce::AudioBuffer<float> busyBuffer(2, blockFrames);
    juce::MidiBuffer midi;
    std::vector<double> plainNs, busyNs;
    int automation = 0;
    auto runPlain = [&]
    {
        fillInput(plainBuffer, plainFrame);
        const double start = threadCpuNanoseconds();
        plain->processBlock(plainBuffer, midi);
        plainNs.push_back(threadCpuNanoseconds() - start);
    };
    auto runBusy = [&]
    {
        fillInput(busyBuffer, busyFrame);
        const double start = threadCpuNanoseconds();
        moveHostParameter(*busy, automation++, false);
        busy->processBlock(busyBuffer, midi);
        busyNs.push_back(threadCpuNanoseconds() - start);
    };
    bool plainFirst = true;
    for (auto _ : state)
    {
        if (plainFirst)
        {
            runPlain();
            runBusy();
        }
        else
        {
            runBusy();
            runPlain();
        }
        plainFirst = !plainFirst;
    }
    const double plainMedian = median(plainNs);
    const double busyMedian = median(busyNs);
    state.counters["plainBlockFraction"] = plainMedian * 1e-9 / (blockFrames / rate);
    state.counters["busyBlockFraction"] = busyMedian * 1e-9 / (blockFrames / rate);
    state.counters["controlPathOverhead"] = busyMedian / plainMedian - 1.0;
}

void engineAloneBlock(benchmark::State& state)
{
    auto processor = sixteenRecordingLoops();
    auto& engine = processor->getEngine();
    std::vector<double> inL(blockFrames), inR(blockFrames), outL(blockFrames), outR(blockFrames);
    juce::AudioBuffer<float> buffer(2, blockFrames);
    long long frame = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fillInput(buffer, frame);
        for (int i = 0; i < blockFrames; ++i)
        {
            inL[static_cast<std::size_t>(i)] = buffer.getSample(0, i);
            inR[static_cast<std::size_t>(i)] = buffer.getSample(1, i);
        }
        state.ResumeTiming();
        engine.process({inL.data(), inR.data(), outL.data(), outR.data(), blockFrames});
        benchmark::DoNotOptimize(outL.data());
    }
    // Iterations x block duration per second of CPU time, inverted: the
    // CPU time of one block over the block's duration.
    state.counters["blockFraction"] =
        benchmark::Counter(blockFrames / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(engineAloneBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(processorBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBlockWithLfos, controlPath, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBlockWithLfos, audibleModulation, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(controlPathOverheadInterleaved)->Iterations(2000)->Unit(benchmark::kMicrosecond);
