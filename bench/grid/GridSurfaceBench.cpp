// The grid's two costs, over a real engine of 16 playing loops at 48 kHz:
//  - one LED frame (the FrameCallback body) on a 16 x 16 grid of 4 iso tiles,
//    every loop holding 8 sounding notes: counter "frameBudget" = time per
//    frame / 50 us (goal: below 1);
//  - dispatch of 64 queued key events at the start of a 1,024-frame block:
//    counter "dispatchOverhead" = (block with dispatch - plain block) / plain
//    block, both timed in the same run, alternating (goal: below 0.01), and
//    "dispatchAlone" = the dispatch call's own time / plain block.
#include "GridPicture.h"
#include "GridSurface.h"
#include "LoopEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{

using namespace vesk;

constexpr double rate = 48000.0;
constexpr std::uint32_t blockFrames = 1024;
constexpr std::uint32_t capacityFrames = 4 * 48000;
constexpr int loopCount = 16;

/// What the processor's grid actions do, minus its settings bookkeeping.
class EngineActions final : public GridActions
{
public:
    explicit EngineActions(LoopEngine& engine) : engine(engine) {}
    void noteOn(VoiceHandle loop, int note) override { engine.noteOn(loop, note, 100); }
    void noteOff(VoiceHandle loop, int note) override { engine.noteOff(loop, note); }
    void jumpToFraction(VoiceHandle loop, double f) override { engine.jumpToFraction(loop, f); }
    void setLoopWindowFraction(VoiceHandle loop, double a, double b) override
    {
        engine.setLoopWindowFraction(loop, a, b);
    }
    void togglePlay(VoiceHandle loop) override { engine.transport(loop, 0); }
    void toggleRecord(VoiceHandle loop) override { engine.transport(loop, 1); }
    void setMix(VoiceHandle loop, double pan, double db, double) override
    {
        VoiceSettingsPatch patch;
        patch.pan = pan;
        patch.panSlewSeconds = 0.5;
        patch.panPresent = true;
        patch.volumeDb = db;
        patch.volumeSlewSeconds = 0.5;
        patch.volumePresent = true;
        engine.applyVoiceSettings(loop, patch);
    }
    void setRate(VoiceHandle loop, double r) override { engine.setRate(loop, r); }
    void queueLfo(const GridLfoUpdate& update) override { lfos.push(update); }

private:
    LoopEngine& engine;
    GridLfoQueue lfos;
};

struct Rig
{
    LoopEngine engine;
    std::vector<std::vector<double>> buffers;
    std::vector<double> inLeft, inRight, outLeft, outRight;
    std::vector<VoiceHandle> loops;

    Rig()
        : buffers(2 * loopCount, std::vector<double>(capacityFrames)), inLeft(blockFrames), inRight(blockFrames),
          outLeft(blockFrames), outRight(blockFrames)
    {
        engine.initialize({rate, 16, blockFrames});
        std::mt19937 random(20261213);
        std::uniform_real_distribution<double> noise(-0.5, 0.5);
        for (auto& buffer : buffers)
            for (double& x : buffer)
                x = noise(random);
        for (int v = 0; v < loopCount; ++v)
        {
            LoopCreateSpec spec;
            spec.bufferLeft = buffers[2 * static_cast<std::size_t>(v)].data();
            spec.bufferRight = buffers[2 * static_cast<std::size_t>(v) + 1].data();
            spec.capacityFrames = capacityFrames;
            spec.lengthSeconds = 2.0 + 0.01 * v;
            const VoiceHandle handle = engine.createLoop(spec).value;
            engine.transport(handle, 2); // play
            loops.push_back(handle);
        }
        for (int i = 0; i < 4; ++i)
            processBlock();
    }

    void processBlock()
    {
        engine.process({inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), blockFrames});
    }
};

void BM_GridFrame16x16(benchmark::State& state)
{
    Rig rig;
    GridSurface surface;
    EngineActions actions(rig.engine);
    // 8 notes on every loop; the first four loops' notes started from keys.
    for (int v = 0; v < loopCount; ++v)
        for (int n = 0; n < 8; ++n)
            rig.engine.noteOn(rig.loops[static_cast<std::size_t>(v)], 48 + 2 * n, 100);
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 8; ++k)
            surface.queueKey((t % 2) * 8 + 1 + k % 7, (t / 2) * 8 + k, true, 16, 0.0);
    surface.dispatch(rig.loops, 0.0, actions);
    for (int i = 0; i < 8; ++i)
        rig.processBlock(); // the notes sound and the read-out boards are published

    const EngineLoopReader reader(rig.engine);
    std::vector<GridTileFlags> tiles(4);
    std::vector<float> brightness;
    std::vector<HeadInfo> heads;
    for (auto _ : state)
    {
        surface.copyTileFlags(tiles);
        drawGridPicture(16, 16, {rig.loops, tiles, &surface.bindings(), &reader}, brightness, heads);
        benchmark::DoNotOptimize(brightness.data());
    }
    state.counters["frameBudget"] =
        // (elapsed / iterations) / 50 us, through the rate-and-invert counter.
        benchmark::Counter(static_cast<double>(state.iterations()) * 50e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GridFrame16x16);

void BM_DispatchOf64EventsIn16LoopBlock(benchmark::State& state)
{
    Rig rig;
    GridSurface surface;
    EngineActions actions(rig.engine);
    // Tiles 0..3 in iso, slice, mix and rate (menu rows 0..3 of each tile).
    for (int t = 0; t < 4; ++t)
        surface.queueKey((t % 2) * 8, (t / 2) * 8 + t, true, 16, 0.0);
    surface.dispatch(rig.loops, 0.0, actions);

    using Clock = std::chrono::steady_clock;
    Clock::duration plain{}, withDispatch{}, dispatchAlone{};
    for (auto _ : state)
    {
        auto start = Clock::now();
        rig.processBlock();
        plain += Clock::now() - start;

        // 64 events: a press and a release of 8 pads on each of the 4 tiles.
        state.PauseTiming();
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < 8; ++k)
            {
                const int x = (t % 2) * 8 + 1 + k % 7;
                const int y = (t / 2) * 8 + k;
                surface.queueKey(x, y, true, 16, 0.0);
                surface.queueKey(x, y, false, 16, 0.0);
            }
        state.ResumeTiming();
        start = Clock::now();
        surface.dispatch(rig.loops, 0.0, actions);
        const auto dispatched = Clock::now();
        rig.processBlock();
        withDispatch += Clock::now() - start;
        dispatchAlone += dispatched - start;
    }
    const double plainSeconds = std::chrono::duration<double>(plain).count();
    const double dispatchSeconds = std::chrono::duration<double>(withDispatch).count();
    state.counters["dispatchOverhead"] = (dispatchSeconds - plainSeconds) / plainSeconds;
    // The dispatch call alone against the plain block: the same ratio without
    // the noise of subtracting two block times.
    state.counters["dispatchAlone"] = std::chrono::duration<double>(dispatchAlone).count() / plainSeconds;
    state.counters["plainBlockFraction"] =
        plainSeconds / static_cast<double>(state.iterations()) / (blockFrames / rate);
}
BENCHMARK(BM_DispatchOf64EventsIn16LoopBlock)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
