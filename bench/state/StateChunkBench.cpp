// State chunk throughput: encode and decode of 16 loops of 80 s (about 490 MB
// of chunk), as bytes per wall-clock second, and the memory the encoder
// allocates beyond the destination chunk (counted through a replaced
// operator new), as a fraction of the chunk's size.
//
// Restore: the data path of a restore (read the chunk, allocate the loops'
// double buffers, put the samples in them), done the way the processor did
// it before (decode into a float copy, zero-filled vectors, a per-sample
// loop) and the way it does now (read in place, buffers written once,
// vectorised conversion), in the same run. "Cold" allocates fresh buffers
// every time, as a restore does, so the first touch of every page counts;
// "warm" converts into buffers that are already mapped. Counters: page
// faults per restore, and the peak heap the decode step holds beyond the
// loop buffers, as a fraction of the chunk. The run ends with the new/old
// ratios.
#include "LoopSamples.h"
#include "StateChunkCodec.h"
#include "StateChunkSamples.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace
{
std::atomic<std::size_t> allocatedBytes{0};
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakLiveBytes{0};

void countFree(void* p) noexcept
{
    if (p != nullptr)
        liveBytes.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

void* operator new(std::size_t size)
{
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
    {
        const std::size_t live =
            liveBytes.fetch_add(::malloc_usable_size(p), std::memory_order_relaxed) +
            ::malloc_usable_size(p);
        std::size_t peak = peakLiveBytes.load(std::memory_order_relaxed);
        while (live > peak && !peakLiveBytes.compare_exchange_weak(peak, live))
        {
        }
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    countFree(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    countFree(p);
}

namespace
{

constexpr std::size_t loopCount = 16;
constexpr std::size_t framesPerLoop = 80 * 48000;

struct Session
{
    std::vector<std::vector<double>> buffers;
    std::vector<vesk::LoopDumpSource> sources;
    std::string state = std::string(20000, ' ');
    // Every loop stores its whole buffer, the most a save can write.
    vesk::FrameRange whole{0, static_cast<std::int64_t>(framesPerLoop)};

    Session()
    {
        buffers.resize(loopCount * 2);
        for (std::size_t i = 0; i < buffers.size(); ++i)
        {
            buffers[i].resize(framesPerLoop);
            for (std::size_t f = 0; f < framesPerLoop; f += 97)
                buffers[i][f] = std::sin(static_cast<double>(f + i));
        }
        for (std::size_t l = 0; l < loopCount; ++l)
        {
            vesk::LoopDumpHeader h;
            h.frameCount = static_cast<std::int64_t>(framesPerLoop);
            h.loopStartFrame = 480000;
            h.loopEndFrame = 3360000;
            h.recordedEndFrame = h.frameCount;
            h.loopNumber = static_cast<std::int64_t>(l + 1);
            sources.push_back({h, buffers[2 * l].data(), buffers[2 * l + 1].data(), {&whole, 1}});
        }
    }
};

Session& session()
{
    static Session s;
    return s;
}

void encodeChunk(benchmark::State& state)
{
    Session& s = session();
    const std::size_t size = *vesk::encodedStateChunkSize(s.state, "", s.sources);
    std::size_t extraBytes = 0;
    // The host's destination block exists before the encoder runs (the
    // processor sizes it once); its first touch is not the encoder's cost.
    std::vector<std::uint8_t> chunk(size);
    for (auto _ : state)
    {
        const std::size_t before = allocatedBytes.load();
        const bool ok = vesk::encodeStateChunk(s.state, "", s.sources, chunk);
        extraBytes = allocatedBytes.load() - before;
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
    state.counters["chunkMB"] = static_cast<double>(size) / 1e6;
    state.counters["extraMemoryFraction"] =
        static_cast<double>(extraBytes) / static_cast<double>(size);
}

void decodeChunk(benchmark::State& state)
{
    Session& s = session();
    const std::size_t size = *vesk::encodedStateChunkSize(s.state, "", s.sources);
    std::vector<std::uint8_t> chunk(size);
    vesk::encodeStateChunk(s.state, "", s.sources, chunk);
    for (auto _ : state)
    {
        auto decoded = vesk::decodeStateChunk(chunk);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

std::vector<std::uint8_t>& encodedSession()
{
    static std::vector<std::uint8_t> chunk = []
    {
        Session& s = session();
        std::vector<std::uint8_t> bytes(*vesk::encodedStateChunkSize(s.state, "", s.sources));
        vesk::encodeStateChunk(s.state, "", s.sources, bytes);
        return bytes;
    }();
    return chunk;
}

/// The restore's data path as it was: a decoded float copy of every dump,
/// then zero-filled double vectors, then a per-sample cast; each dump's copy
/// is freed once converted.
struct OldLoop
{
    std::vector<double> left;
    std::vector<double> right;
};

std::size_t oldDecodePeak(std::span<const std::uint8_t> bytes)
{
    const std::size_t before = liveBytes.load();
    peakLiveBytes.store(before);
    auto decoded = vesk::decodeStateChunk(bytes);
    benchmark::DoNotOptimize(decoded);
    return peakLiveBytes.load() - before;
}

void restoreOld(std::span<const std::uint8_t> bytes, std::vector<OldLoop>& loops, bool allocate)
{
    auto decoded = vesk::decodeStateChunk(bytes);
    loops.resize(decoded->loops.size());
    for (std::size_t l = 0; l < decoded->loops.size(); ++l)
    {
        auto& dump = decoded->loops[l];
        const auto frames = static_cast<std::size_t>(dump.header.frameCount);
        OldLoop& loop = loops[l];
        if (allocate)
        {
            loop.left.assign(frames, 0.0);
            loop.right.assign(frames, 0.0);
        }
        for (std::size_t i = 0; i < frames; ++i)
        {
            loop.left[i] = dump.samples[2 * i];
            loop.right[i] = dump.samples[2 * i + 1];
        }
        std::vector<float>().swap(dump.samples);
    }
}

struct NewLoop
{
    vesk::LoopSamples left;
    vesk::LoopSamples right;
};

std::size_t newDecodePeak(std::span<const std::uint8_t> bytes)
{
    const std::size_t before = liveBytes.load();
    peakLiveBytes.store(before);
    auto view = vesk::viewStateChunk(bytes);
    benchmark::DoNotOptimize(view);
    return peakLiveBytes.load() - before;
}

void restoreNew(std::span<const std::uint8_t> bytes, std::vector<NewLoop>& loops, bool allocate)
{
    const auto view = vesk::viewStateChunk(bytes);
    loops.resize(view->loops.size());
    for (std::size_t l = 0; l < view->loops.size(); ++l)
    {
        const auto& dump = view->loops[l];
        const auto frames = static_cast<std::size_t>(dump.header.frameCount);
        NewLoop& loop = loops[l];
        if (allocate)
        {
            loop.left.resizeForOverwrite(frames);
            loop.right.resizeForOverwrite(frames);
        }
        for (const auto& range : dump.ranges)
        {
            const auto start = static_cast<std::size_t>(range.start);
            vesk::convertDumpSamples(range.samples, static_cast<std::size_t>(range.count),
                                     loop.left.data() + start, loop.right.data() + start);
        }
    }
}

long minorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t)
    { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Mean wall and CPU seconds of one restore per benchmark, for the ratios.
struct Timing
{
    double wall = 0.0;
    double cpu = 0.0;
};
std::map<std::string, Timing>& timings()
{
    static std::map<std::string, Timing> t;
    return t;
}

template <typename Loop, typename Restore, typename Peak>
void runRestore(benchmark::State& state, const char* name, Restore restore, Peak decodePeak,
                bool cold)
{
    const auto& chunk = encodedSession();
    std::vector<Loop> loops;
    if (!cold)
        restore(chunk, loops, true); // map the buffers once
    double wall = 0.0;
    double cpu = 0.0;
    long faults = 0;
    for (auto _ : state)
    {
        if (cold)
        {
            state.PauseTiming();
            loops.clear(); // the previous session's buffers go back first
            state.ResumeTiming();
        }
        const long faultsBefore = minorFaults();
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        restore(chunk, loops, cold);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpuSeconds() - cpuBefore;
        faults += minorFaults() - faultsBefore;
        benchmark::DoNotOptimize(loops.data());
    }
    const auto n = static_cast<double>(state.iterations());
    timings()[name] = {wall / n, cpu / n};
    const auto size = static_cast<double>(chunk.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(chunk.size()));
    state.counters["wallGBps"] = size / (wall / n) / 1e9;
    state.counters["cpuGBps"] = size / (cpu / n) / 1e9;
    state.counters["faults"] = static_cast<double>(faults) / n;
    state.counters["decodePeakFraction"] = static_cast<double>(decodePeak(chunk)) / size;
}

void restoreOldCold(benchmark::State& state)
{
    runRestore<OldLoop>(state, "oldCold", restoreOld, oldDecodePeak, true);
}
void restoreNewCold(benchmark::State& state)
{
    runRestore<NewLoop>(state, "newCold", restoreNew, newDecodePeak, true);
}
void restoreOldWarm(benchmark::State& state)
{
    runRestore<OldLoop>(state, "oldWarm", restoreOld, oldDecodePeak, false);
}
void restoreNewWarm(benchmark::State& state)
{
    runRestore<NewLoop>(state, "newWarm", restoreNew, newDecodePeak, false);
}

} // namespace

BENCHMARK(encodeChunk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(decodeChunk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(restoreOldCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(restoreNewCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(restoreOldWarm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(restoreNewWarm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv)
{
    // A restore in a fresh host process gets fresh pages. glibc would
    // otherwise raise its mapping threshold after the first free and hand
    // later iterations recycled, already mapped heap: a fixed threshold
    // keeps every large block a new mapping.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Speed-ups of the new restore over the old one, measured in this run.
    auto& t = timings();
    for (const char* kind : {"Cold", "Warm"})
    {
        const auto oldIt = t.find(std::string("old") + kind);
        const auto newIt = t.find(std::string("new") + kind);
        if (oldIt == t.end() || newIt == t.end())
            continue;
        std::printf("restore %s: new is %.2fx faster by wall time, %.2fx by CPU time\n", kind,
                    oldIt->second.wall / newIt->second.wall, oldIt->second.cpu / newIt->second.cpu);
    }
    return 0;
}
