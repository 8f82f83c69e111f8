// Cost of one voice's tape chain per 1,024-frame block at 48 kHz, as a
// fraction of the block's duration (counter "realTimeFraction"): the whole
// chain engaged (tape-stop ramp, bias, drive, bass boost, both post filters)
// with 8 held notes, called per frame the way the voice calls it. The engine's
// goal is 16 voices at 0.12 of real time, so one voice's chain should stay
// well under 0.0075. The two partial runs show where the time goes.
#include "NoteVoices.h"
#include "PostFilters.h"
#include "TapeStage.h"
#include "TapeStopRamp.h"

#include "FloatingPointMode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace vesk
{
namespace
{

constexpr double sampleRate = 48000.0;
constexpr std::uint32_t blockFrames = 1024;
constexpr double blockSeconds = blockFrames / sampleRate;
constexpr std::uint32_t capacity = 10 * 48000; // a 10 s loop buffer
constexpr double fadeSeconds = 0.01;           // the voice's default head fade
constexpr int heldNotes = 8;

struct ChainFixture
{
    std::vector<double> bufferLeft = std::vector<double>(capacity);
    std::vector<double> bufferRight = std::vector<double>(capacity);
    std::vector<double> outLeft = std::vector<double>(blockFrames);
    std::vector<double> outRight = std::vector<double>(blockFrames);
    LoopBufferView view;
    TapeStopRamp ramp;
    TapeStage stage;
    PostFilters filters;
    NoteVoices notes;

    explicit ChainFixture(bool withNotes)
    {
        std::mt19937 random(1234); // fixed seed: every run reads the same audio
        std::uniform_real_distribution<double> noise(-0.5, 0.5);
        for (std::uint32_t i = 0; i < capacity; ++i)
        {
            bufferLeft[i] = noise(random);
            bufferRight[i] = noise(random);
        }
        view = {bufferLeft.data(), bufferRight.data(), capacity, 48000, 9 * 48000};

        ramp.setMode(3);
        stage.prepare(sampleRate);
        stage.setTapeBias(0.4);
        stage.setTapePregain(3.0);
        stage.setBassFrequency(80.0);
        stage.setBassBoost(9.0);
        filters.prepare(sampleRate);
        filters.setPostHighpass(40.0);
        filters.setPostLowpass(8000.0);
        filters.setPostLowpassQ(1.2);

        notes.prepare(sampleRate);
        notes.setGeneratorSeed(NoteVoices::generatorSeedForSlot(0));
        notes.reset(view.windowStart);
        notes.setNoteEnvelope(0.005, 0.05, 0.8, 0.1, false, 100.0);
        if (withNotes)
        {
            // A spread chord: notes at different speeds and start points.
            const int chord[heldNotes] = {48, 52, 55, 60, 64, 67, 71, 74};
            for (const int note : chord)
                notes.noteOn(note, view, view.windowStart, 1.0);
        }
    }
};

void setRealTimeFraction(benchmark::State& state)
{
    // time per iteration / block duration.
    state.counters["realTimeFraction"] = benchmark::Counter(
        blockSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The integration the voice is meant to use: the tape-stop factor per frame
// (it drives the heads), and with the rate steady over the block the notes,
// the tape stage and the post filters each run once over the block's played
// pairs.
void BM_VoiceChainWithEightNotes(benchmark::State& state)
{
    ChainFixture f(true);
    for (auto _ : state)
    {
        const bool steady = f.ramp.isSteady();
        double rate = 1.0;
        for (std::uint32_t i = 0; i < blockFrames; ++i)
        {
            rate = 1.0 * f.ramp.next(fadeSeconds, sampleRate);
            f.outLeft[i] = 0.0; // the heads' played pair would go here
            f.outRight[i] = 0.0;
        }
        if (steady)
            f.notes.processBlock(f.view, rate, fadeSeconds, f.outLeft.data(), f.outRight.data(),
                                 blockFrames);
        f.stage.processBlock(f.outLeft.data(), f.outRight.data(), blockFrames);
        f.filters.processBlock(f.outLeft.data(), f.outRight.data(), blockFrames);
        benchmark::DoNotOptimize(f.outLeft.data());
        benchmark::DoNotOptimize(f.outRight.data());
        benchmark::ClobberMemory();
    }
    setRealTimeFraction(state);
}
BENCHMARK(BM_VoiceChainWithEightNotes);

// The same work with every stage called per frame.
void BM_VoiceChainWithEightNotesPerFrame(benchmark::State& state)
{
    ChainFixture f(true);
    for (auto _ : state)
    {
        for (std::uint32_t i = 0; i < blockFrames; ++i)
        {
            const double rate = 1.0 * f.ramp.next(fadeSeconds, sampleRate);
            double l = 0.0;
            double r = 0.0;
            f.notes.processFrame(f.view, rate, fadeSeconds, l, r);
            f.stage.processFrame(l, r);
            f.filters.processFrame(l, r);
            f.outLeft[i] = l;
            f.outRight[i] = r;
        }
        benchmark::DoNotOptimize(f.outLeft.data());
        benchmark::DoNotOptimize(f.outRight.data());
        benchmark::ClobberMemory();
    }
    setRealTimeFraction(state);
}
BENCHMARK(BM_VoiceChainWithEightNotesPerFrame);

void BM_TapeStageAndFiltersOnly(benchmark::State& state)
{
    ChainFixture f(false);
    std::uint32_t offset = f.view.windowStart;
    for (auto _ : state)
    {
        std::copy_n(f.bufferLeft.data() + offset, blockFrames, f.outLeft.data());
        std::copy_n(f.bufferRight.data() + offset, blockFrames, f.outRight.data());
        f.stage.processBlock(f.outLeft.data(), f.outRight.data(), blockFrames);
        f.filters.processBlock(f.outLeft.data(), f.outRight.data(), blockFrames);
        offset =
            offset + 2 * blockFrames < f.view.windowEnd ? offset + blockFrames : f.view.windowStart;
        benchmark::DoNotOptimize(f.outLeft.data());
        benchmark::DoNotOptimize(f.outRight.data());
        benchmark::ClobberMemory();
    }
    setRealTimeFraction(state);
}
BENCHMARK(BM_TapeStageAndFiltersOnly);

void BM_EightNotesOnly(benchmark::State& state)
{
    ChainFixture f(true);
    for (auto _ : state)
    {
        std::fill(f.outLeft.begin(), f.outLeft.end(), 0.0);
        std::fill(f.outRight.begin(), f.outRight.end(), 0.0);
        f.notes.processBlock(f.view, 1.0, fadeSeconds, f.outLeft.data(), f.outRight.data(),
                             blockFrames);
        benchmark::DoNotOptimize(f.outLeft.data());
        benchmark::DoNotOptimize(f.outRight.data());
        benchmark::ClobberMemory();
    }
    setRealTimeFraction(state);
}
BENCHMARK(BM_EightNotesOnly);

} // namespace
} // namespace vesk

// Every .cpp in bench/engine builds into one program. This main is weak so
// that a main defined by another file of that program takes its place instead
// of clashing with it; with no other main, this one runs the benchmarks.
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
