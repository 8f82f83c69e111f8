// Cost of the reverb bus per 1,024-frame block at 48 kHz, reported as the counter
// "blockFraction": processing time / the block's duration (1,024 / 48,000 s). Goal: 0.01 or
// less with the gate open. The silent-tail case shows that a long decayed tail costs the
// same as a fresh one (no subnormal slow-down); the closed-gate case what a bus with no
// sends costs.
#include "FVerbDSP.h"
#include "ReverbBus.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

static constexpr double rate = 48000.0;
static constexpr std::uint32_t blockFrames = 1024;
static constexpr std::uint32_t voiceCount = 16;
static constexpr double blockSeconds = blockFrames / rate;

struct Audio
{
    std::vector<double> left;
    std::vector<double> right;
};

Audio noise(std::mt19937& random)
{
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    Audio a{std::vector<double>(blockFrames), std::vector<double>(blockFrames)};
    for (std::uint32_t i = 0; i < blockFrames; ++i)
    {
        a.left[i] = dist(random);
        a.right[i] = dist(random);
    }
    return a;
}

void setFraction(benchmark::State& state)
{
    state.counters["blockFraction"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One engine block's worth of bus work: prepare, mix `sending` voices, run.
void busBlock(vesk::ReverbBus& bus, const std::vector<Audio>& voices, std::uint32_t sending,
              Audio& out)
{
    bus.prepareBlock(blockFrames);
    for (std::uint32_t v = 0; v < sending; ++v)
        bus.mixVoice(v, voices[v].left.data(), voices[v].right.data());
    bus.run(out.left.data(), out.right.data(), blockFrames);
}

// Open gate; argument = number of voices sending (the engine mixes every active voice).
void ReverbBusOpen(benchmark::State& state)
{
    const auto sending = static_cast<std::uint32_t>(state.range(0));
    vesk::ReverbBus bus;
    bus.initialize(rate, blockFrames, voiceCount);
    std::mt19937 random(42);
    std::vector<Audio> voices;
    for (std::uint32_t v = 0; v < voiceCount; ++v)
        voices.push_back(noise(random));
    for (std::uint32_t v = 0; v < sending; ++v)
        bus.setSendLevel(v, 0.5);
    Audio out{std::vector<double>(blockFrames), std::vector<double>(blockFrames)};
    for (int warm = 0; warm < 50; ++warm)
        busBlock(bus, voices, sending, out);

    for (auto _ : state)
    {
        busBlock(bus, voices, sending, out);
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    setFraction(state);
}
BENCHMARK(ReverbBusOpen)->Arg(1)->Arg(16);

// A 0.01 send on silence keeps the DSP running on a tail that has decayed for 60 s.
void ReverbBusSilentTail(benchmark::State& state)
{
    vesk::ReverbBus bus;
    bus.initialize(rate, blockFrames, voiceCount);
    std::mt19937 random(43);
    std::vector<Audio> voices{noise(random)};
    Audio out{std::vector<double>(blockFrames), std::vector<double>(blockFrames)};
    bus.setSendLevel(0, 1.0);
    busBlock(bus, voices, 1, out);
    voices[0] = Audio{std::vector<double>(blockFrames), std::vector<double>(blockFrames)};
    bus.setSendLevel(0, 0.01);
    for (int block = 0; block < static_cast<int>(60.0 / blockSeconds); ++block)
        busBlock(bus, voices, 1, out);

    for (auto _ : state)
    {
        busBlock(bus, voices, 1, out);
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    setFraction(state);
}
BENCHMARK(ReverbBusSilentTail);

// Nothing sent for longer than the hold: the DSP is skipped.
void ReverbBusClosedGate(benchmark::State& state)
{
    vesk::ReverbBus bus;
    bus.initialize(rate, blockFrames, voiceCount);
    std::mt19937 random(44);
    std::vector<Audio> voices;
    for (std::uint32_t v = 0; v < voiceCount; ++v)
        voices.push_back(noise(random));
    Audio out{std::vector<double>(blockFrames), std::vector<double>(blockFrames)};
    for (int warm = 0; warm < 60; ++warm)
        busBlock(bus, voices, voiceCount, out);

    for (auto _ : state)
    {
        busBlock(bus, voices, voiceCount, out);
        benchmark::DoNotOptimize(out.left.data());
        benchmark::ClobberMemory();
    }
    setFraction(state);
}
BENCHMARK(ReverbBusClosedGate);

// The DSP alone on float buffers.
void FVerbDSPCompute(benchmark::State& state)
{
    vesk::FVerbDSP dsp;
    dsp.init(rate);
    std::mt19937 random(45);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> inL(blockFrames), inR(blockFrames), outL(blockFrames), outR(blockFrames);
    for (std::uint32_t i = 0; i < blockFrames; ++i)
    {
        inL[i] = dist(random);
        inR[i] = dist(random);
    }
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    // Argument 0: `compute` (the caller's flush-to-zero mode, which main sets); 1: the former
    // per-store guard, for the side-by-side comparison.
    const bool guarded = state.range(0) != 0;
    for (auto _ : state)
    {
        if (guarded)
            dsp.computeWithStoreGuards(blockFrames, in, out);
        else
            dsp.compute(blockFrames, in, out);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    setFraction(state);
}
BENCHMARK(FVerbDSPCompute)->Arg(0)->Arg(1);

} // namespace
