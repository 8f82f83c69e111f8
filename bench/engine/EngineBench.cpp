// Cost of one 1,024-frame engine block at 48 kHz with 1, 4 and 16 loops that
// are all playing and recording, reported as the counter "blockFraction":
// processing time / the block's duration (1,024 / 48,000 s). Goal: 0.05 or
// less with 16 loops, growing linearly with the number of loops. The
// "varispeed" case runs every loop at a different rate, both directions, so
// that the resampling writer and the anti-alias filter are in the measure.
// The "coloured" case engages every stage of each voice's chain (tape bias,
// drive, bass boost, both post filters), holds 8 notes per loop and sends
// every loop to the reverb: goal 0.12 or less with 16 loops.
// "ColouredPerLoopOverPlain" sets the two against each other per loop: the
// cost of 15 more loops, plain and coloured, from four engines processing
// their blocks in turn (so a busy neighbour slows all four alike), as the
// median thread CPU time per block. Goal: a coloured loop costs at most 1.4
// times a plain one.
#include "LoopEngine.h"

#include "FloatingPointMode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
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

    enum class Colour
    {
        none,
        full,
    };

    Rig(int loops, bool varispeed, Colour colour = Colour::none)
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
            if (colour == Colour::full)
                colourFully(handle, v);
        }
        // Past the ramp-ins, so the steady state is measured.
        for (int i = 0; i < 4; ++i)
            processBlock();
    }

    // Every stage away from its bypassing default, 8 held notes spread over
    // two octaves, and a send to the reverb.
    void colourFully(vesk::VoiceHandle handle, int index)
    {
        engine.setTapeBias(handle, 0.4);
        engine.setTapePregain(handle, 3.0);
        engine.setBassFrequency(handle, 80.0);
        engine.setBassBoost(handle, 9.0);
        engine.setPostHighpass(handle, 40.0);
        engine.setPostLowpass(handle, 8000.0);
        engine.setPostLowpassQ(handle, 1.2);
        engine.setPan(handle, index % 2 == 0 ? -0.5 : 0.5, 0.0);
        engine.setSendLevel(handle, 0.3);
        for (const int note : {48, 52, 55, 60, 64, 67, 71, 74})
            engine.noteOn(handle, note, 100);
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

void runLoops(benchmark::State& state, bool varispeed, Rig::Colour colour = Rig::Colour::none)
{
    Rig rig(static_cast<int>(state.range(0)), varispeed, colour);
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

void EnginePlayRecordColoured(benchmark::State& state)
{
    runLoops(state, false, Rig::Colour::full);
}
BENCHMARK(EnginePlayRecordColoured)->Arg(1)->Arg(16);

void EnginePlayRecordVarispeedColoured(benchmark::State& state)
{
    runLoops(state, true, Rig::Colour::full);
}
BENCHMARK(EnginePlayRecordVarispeedColoured)->Arg(16);

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void EngineColouredPerLoopOverPlain(benchmark::State& state)
{
    std::array<Rig, 4> rigs{Rig(1, false), Rig(16, false), Rig(1, false, Rig::Colour::full),
                            Rig(16, false, Rig::Colour::full)};
    std::array<std::vector<double>, 4> seconds;
    for (auto _ : state)
        for (std::size_t r = 0; r < rigs.size(); ++r)
        {
            const double start = threadSeconds();
            rigs[r].processBlock();
            seconds[r].push_back(threadSeconds() - start);
            benchmark::DoNotOptimize(rigs[r].outLeft.data());
        }
    std::array<double, 4> block{};
    for (std::size_t r = 0; r < rigs.size(); ++r)
        block[r] = median(seconds[r]);
    const double plainPerLoop = (block[1] - block[0]) / 15.0;
    const double colouredPerLoop = (block[3] - block[2]) / 15.0;
    state.counters["plainPerLoop"] = plainPerLoop / blockSeconds;
    state.counters["colouredPerLoop"] = colouredPerLoop / blockSeconds;
    state.counters["colouredOverPlain"] = colouredPerLoop / plainPerLoop;
}
BENCHMARK(EngineColouredPerLoopOverPlain)->Iterations(3000)->Unit(benchmark::kMillisecond);

} // namespace

// Every .cpp in bench/engine builds into one program; a weak main lets each
// file stand alone without clashing with the others'.
__attribute__((weak)) int main(int argc, char** argv)
{
    // The processor's floating-point mode: subnormal numbers flushed to zero.
    const vesk::ScopedFlushDenormals flushDenormals;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
