// State chunk throughput: encode and decode of 16 loops of 80 s (about 490 MB
// of chunk), as bytes per wall-clock second, and the memory the encoder
// allocates beyond the destination chunk (counted through a replaced
// operator new), as a fraction of the chunk's size.
#include "StateChunkCodec.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
std::atomic<std::size_t> allocatedBytes{0};
} // namespace

void* operator new(std::size_t size)
{
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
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
            sources.push_back({h, buffers[2 * l].data(), buffers[2 * l + 1].data()});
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
    state.counters["chunkMB"] = static_cast<double>(size) / 1e6;
    state.counters["extraMemoryFraction"] = static_cast<double>(extraBytes) / static_cast<double>(size);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

} // namespace

BENCHMARK(encodeChunk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(decodeChunk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_MAIN();
