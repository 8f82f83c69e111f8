// Cost of one 1,024-frame engine block at 48 kHz with 1, 4 and 16 loops that
// are all playing and recording, reported as the counter "blockFraction":
// processing time / the block's duration (1,024 / 48,000 s). Goal: 0.05 or
// less with 16 loops, growing linearly with the number of loops. The
// "varispeed" case runs every loop at a different rate, both directions, so
// that the resampling writer and the anti-alias filter are in the measure.
#include "LoopEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

constexpr double rate = 48000.0;
constexpr std::uint32_t blockFrames = 1024;
constexpr double blockSeconds = blockFrames / rate;
constexpr std::uint32_t capacityFrames = 10 * 48000; // 10 s per loop

struct Rig
{
    vesk::LoopEngine engine;
    std::vector<std::vector<double>> buffers;
    std::vector<double> inLeft, inRight, outLeft, outRight;
    std::vector<vesk::EngineEvent> events;

    Rig(int loops, bool varispeed)
        : buffers(2 * static_cast<std::size_t>(loops), std::vector<double>(capacityFrames)),
          inLeft(blockFrames), inRight(blockFrames), outLeft(blockFrames), outRight(blockFrames),
          events(vesk::EventRing::capacity)
    {
        engine.initialize({rate, 16, blockFrames});
        std::mt19937 random(20240611);
        std::uniform_real_distribution<double> noise(-0.5, 0.5);
        for (std::uint32_t i = 0; i < blockFrames; ++i)
        {
            inLeft[i] = noise(random);
            inRight[i] = noise(random);
        }
        const double rates[] = {1.0, -0.5, 2.0, 0.75, -1.5, 3.0, 1.25, -1.0};
        for (int v = 0; v < loops; ++v)
        {
            vesk::LoopCreateSpec spec;
            spec.bufferLeft = buffers[2 * v].data();
            spec.bufferRight = buffers[2 * v + 1].data();
            spec.capacityFrames = capacityFrames;
            spec.startSeconds = 1.0;
            spec.lengthSeconds = 4.0 + 0.01 * v;
            const vesk::VoiceHandle handle = engine.createLoop(spec).value;
            engine.setBufferKeepGain(handle, 0.7);
            engine.setRate(handle, varispeed ? rates[v % 8] : 1.0);
            engine.transport(handle, 4); // play and record
        }
        // Past the ramp-ins, so the steady state is measured.
        for (int i = 0; i < 4; ++i)
            processBlock();
    }

    void processBlock()
    {
        engine.process(
            {inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), blockFrames});
        engine.drainEvents(events.data(), static_cast<std::uint32_t>(events.size()));
    }
};

void setFraction(benchmark::State& state)
{
    state.counters["blockFraction"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runLoops(benchmark::State& state, bool varispeed)
{
    Rig rig(static_cast<int>(state.range(0)), varispeed);
    for (auto _ : state)
    {
        rig.processBlock();
        benchmark::DoNotOptimize(rig.outLeft.data());
        benchmark::ClobberMemory();
    }
    setFraction(state);
}

void EnginePlayRecord(benchmark::State& state)
{
    runLoops(state, false);
}
BENCHMARK(EnginePlayRecord)->Arg(1)->Arg(4)->Arg(16);

void EnginePlayRecordVarispeed(benchmark::State& state)
{
    runLoops(state, true);
}
BENCHMARK(EnginePlayRecordVarispeed)->Arg(1)->Arg(4)->Arg(16);

} // namespace

// Every .cpp in bench/engine builds into one program; a weak main lets each
// file stand alone without clashing with the others'.
__attribute__((weak)) int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
