// Cost of one 1,024-frame engine block at 48 kHz with 1, 4 and 16 loops that
// are all playing and recording, reported as the counter "blockFraction":
// processing time / the block's duration (1,024 / 48,000 s). Goal: 0.05 or
// less with 16 loops, growing linearly with the number of loops. The
// "varispeed" case runs every loop at a different rate, both directions, so
// that the resampling writer and the anti-alias filter are in the measure.
// The "coloured" case engages every stage of each voice's chain (tape bias,
// drive, bass boost, both post filters), holds 8 notes per loop and sends
// every loop to the reverb: goal 0.12 or less with 16 loops.
#include "LoopEngine.h"

#include "FloatingPointMode.h"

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
