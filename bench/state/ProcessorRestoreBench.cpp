// The whole restore as a host runs it: setStateInformation with a chunk of 16
// loops of 80 s (about 490 MB) into a processor that already holds 16 loops,
// so each restore allocates fresh loop buffers and frees the old ones, as in
// a session. Counters: chunk bytes per wall and per CPU second, page faults
// per restore. Compare with restoreNewCold in vesk_state_bench (the same
// data path without the processor around it).
#include "QuietSession.h"
#include "StateChunkCodec.h"
#include "VeskProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace
{

constexpr std::size_t loopCount = 16;
constexpr std::int64_t framesPerLoop = 80 * 48000;

using vesk::bench::QuietLogger;
using vesk::bench::quietSettingsFolder;

std::vector<std::uint8_t> sixteenLoopChunk()
{
    std::vector<double> left(static_cast<std::size_t>(framesPerLoop)), right(left.size());
    for (std::size_t f = 0; f < left.size(); ++f)
    {
        left[f] = 0.5 * std::sin(0.001 * static_cast<double>(f));
        right[f] = -left[f];
    }
    const vesk::FrameRange whole[] = {{0, framesPerLoop}};
    std::vector<vesk::LoopDumpSource> dumps;
    for (std::size_t l = 0; l < loopCount; ++l)
        dumps.push_back({vesk::LoopDumpHeader{framesPerLoop, 48000, 48000, 480000, 3360000, 0,
                                              framesPerLoop, static_cast<std::int64_t>(l + 1), 1},
                         left.data(), right.data(), whole});
    const std::string state = R"({"schemaVersion": 2, "loops": []})";
    std::vector<std::uint8_t> chunk(*vesk::encodedStateChunkSize(state, "", dumps));
    vesk::encodeStateChunk(state, "", dumps, chunk);
    return chunk;
}

void processorRestore(benchmark::State& state)
{
    quietSettingsFolder();
    QuietLogger quiet;
    juce::Logger::setCurrentLogger(&quiet);
    const auto chunk = sixteenLoopChunk();
    auto processor = std::make_unique<vesk::VeskProcessor>();
    processor->prepareToPlay(48000.0, 1024);
    processor->setStateInformation(chunk.data(),
                                   static_cast<int>(chunk.size())); // 16 loops to replace
    double wall = 0.0;
    double cpu = 0.0;
    long faults = 0;
    const auto cpuSeconds = []
    {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    const auto minorFaults = []
    {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u.ru_minflt;
    };
    for (auto _ : state)
    {
        const long faultsBefore = minorFaults();
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpuSeconds() - cpuBefore;
        faults += minorFaults() - faultsBefore;
    }
    if (processor->getLoops().size() != loopCount)
        state.SkipWithError("the restore did not bring back 16 loops");
    juce::Logger::setCurrentLogger(nullptr);
    const auto n = static_cast<double>(state.iterations());
    const auto size = static_cast<double>(chunk.size());
    state.counters["wallGBps"] = size / (wall / n) / 1e9;
    state.counters["cpuGBps"] = size / (cpu / n) / 1e9;
    state.counters["faults"] = static_cast<double>(faults) / n;
}

} // namespace

BENCHMARK(processorRestore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
