// Saving and restoring a whole session through the processor, the stored
// ranges of this version side by side with whole-buffer chunks (what a save
// wrote before: version 3), in one run:
//   - 16 loops of 80 s, every frame recorded;
//   - 16 loops of 80 s, each holding a 2 s take.
// Each benchmark times both forms alternately and reports their times and
// the ratio whole / ranges (above 1: the ranges are faster). The whole-buffer
// save is the codec writing version 3 from the same buffers into a fresh
// block, as the save did; the whole-buffer restore is the processor reading
// the version 3 chunk of the same session. A restore of ranges leaves the
// silent pages to a background thread: "committedMs" is the time until that
// thread is done, for the record.
#include "PageCommitter.h"
#include "QuietSession.h"
#include "StateChunkCodec.h"
#include "VeskProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace
{

constexpr std::size_t loopCount = 16;
constexpr std::int64_t framesPerLoop = 80 * 48000;
constexpr std::int64_t takeStart = 10 * 48000;
constexpr std::int64_t takeFrames = 2 * 48000;

using vesk::bench::QuietLogger;
using vesk::bench::quietSettingsFolder;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// A chunk of 16 loops, each the same audio over `range` (a whole loop or
/// its take), in `version`.
std::vector<std::uint8_t> sessionChunk(vesk::FrameRange range, std::int32_t version)
{
    std::vector<double> left(static_cast<std::size_t>(framesPerLoop), 0.0), right(left.size(), 0.0);
    for (auto f = range.start; f < range.start + range.count; ++f)
    {
        left[static_cast<std::size_t>(f)] = 0.5 * std::sin(0.001 * static_cast<double>(f));
        right[static_cast<std::size_t>(f)] = -left[static_cast<std::size_t>(f)];
    }
    const vesk::FrameRange ranges[] = {range};
    std::vector<vesk::LoopDumpSource> dumps;
    for (std::size_t l = 0; l < loopCount; ++l)
        dumps.push_back({vesk::LoopDumpHeader{framesPerLoop, 48000, 48000, range.start,
                                              range.start + range.count, range.start,
                                              range.start + range.count,
                                              static_cast<std::int64_t>(l + 1), 1},
                         left.data(), right.data(), ranges});
    const std::string state = R"({"schemaVersion": 2, "loops": []})";
    std::vector<std::uint8_t> chunk(*vesk::encodedStateChunkSize(state, "", dumps, version));
    vesk::encodeStateChunk(state, "", dumps, chunk, version);
    return chunk;
}

/// A prepared processor holding the session.
std::unique_ptr<vesk::VeskProcessor> processorWith(const std::vector<std::uint8_t>& chunk)
{
    auto processor = std::make_unique<vesk::VeskProcessor>();
    processor->prepareToPlay(48000.0, 1024);
    processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    vesk::PageCommitter::instance().waitUntilIdle(std::chrono::seconds(60));
    return processor;
}

/// The whole-buffer save of the processor's loops: version 3 of every
/// buffer into a fresh block.
std::size_t saveWholeBuffers(vesk::VeskProcessor& processor)
{
    const auto& loops = processor.getLoops();
    std::vector<vesk::LoopDumpSource> dumps;
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const auto frames = static_cast<std::int64_t>(loops[i].audioLeft.size());
        dumps.push_back({vesk::LoopDumpHeader{frames, 48000, 48000, 0, frames, 0, frames,
                                              loops[i].loopNumber, 1},
                         loops[i].audioLeft.data(), loops[i].audioRight.data(), {}});
    }
    const std::string state = R"({"schemaVersion": 2, "loops": []})";
    juce::MemoryBlock block;
    block.setSize(*vesk::encodedStateChunkSize(state, "", dumps, 3), false);
    vesk::encodeStateChunk(state, "", dumps,
                           {static_cast<std::uint8_t*>(block.getData()), block.getSize()}, 3);
    return block.getSize();
}

void reportSideBySide(benchmark::State& state, double wholeMs, double rangesMs, double n)
{
    state.counters["wholeMs"] = wholeMs / n;
    state.counters["rangesMs"] = rangesMs / n;
    state.counters["whole_over_ranges"] = wholeMs / rangesMs;
}

void save(benchmark::State& state, vesk::FrameRange recorded)
{
    quietSettingsFolder();
    QuietLogger quiet;
    juce::Logger::setCurrentLogger(&quiet);
    auto processor = processorWith(sessionChunk(recorded, 4));
    double whole = 0.0, ranges = 0.0;
    std::size_t wholeBytes = 0, rangeBytes = 0;
    bool wholeFirst = true;
    const auto saveWhole = [&]
    {
        const auto start = Clock::now();
        wholeBytes = saveWholeBuffers(*processor);
        whole += millisecondsSince(start);
    };
    const auto saveRanges = [&]
    {
        const auto start = Clock::now();
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        ranges += millisecondsSince(start);
        rangeBytes = block.getSize();
    };
    for (auto _ : state)
    {
        // Each form goes first every other time: neither always finds the
        // memory the other just freed.
        if (wholeFirst)
            saveWhole(), saveRanges();
        else
            saveRanges(), saveWhole();
        wholeFirst = !wholeFirst;
    }
    juce::Logger::setCurrentLogger(nullptr);
    reportSideBySide(state, whole, ranges, static_cast<double>(state.iterations()));
    state.counters["wholeMB"] = static_cast<double>(wholeBytes) / 1e6;
    state.counters["rangesMB"] = static_cast<double>(rangeBytes) / 1e6;
}

void restore(benchmark::State& state, vesk::FrameRange recorded)
{
    quietSettingsFolder();
    QuietLogger quiet;
    juce::Logger::setCurrentLogger(&quiet);
    const auto wholeChunk = sessionChunk(recorded, 3);
    const auto rangeChunk = sessionChunk(recorded, 4);
    auto processor = processorWith(rangeChunk); // 16 loops to replace each time
    double whole = 0.0, ranges = 0.0, committed = 0.0;
    bool wholeFirst = true;
    // Each restore starts with the background thread idle (the pages of
    // the one before committed, the session before that freed), as a
    // musician's restores do.
    const auto settle = [] { vesk::PageCommitter::instance().waitUntilIdle(std::chrono::seconds(60)); };
    const auto restoreWhole = [&]
    {
        settle();
        const auto start = Clock::now();
        processor->setStateInformation(wholeChunk.data(), static_cast<int>(wholeChunk.size()));
        whole += millisecondsSince(start);
    };
    const auto restoreRanges = [&]
    {
        settle();
        const auto start = Clock::now();
        processor->setStateInformation(rangeChunk.data(), static_cast<int>(rangeChunk.size()));
        ranges += millisecondsSince(start);
        settle();
        committed += millisecondsSince(start);
    };
    for (auto _ : state)
    {
        if (wholeFirst)
            restoreWhole(), restoreRanges();
        else
            restoreRanges(), restoreWhole();
        wholeFirst = !wholeFirst;
    }
    if (processor->getLoops().size() != loopCount)
        state.SkipWithError("the restore did not bring back 16 loops");
    juce::Logger::setCurrentLogger(nullptr);
    const auto n = static_cast<double>(state.iterations());
    reportSideBySide(state, whole, ranges, n);
    state.counters["committedMs"] = committed / n;
}

void saveFullSession(benchmark::State& state)
{
    save(state, {0, framesPerLoop});
}
void saveTwoSecondTakes(benchmark::State& state)
{
    save(state, {takeStart, takeFrames});
}
void restoreFullSession(benchmark::State& state)
{
    restore(state, {0, framesPerLoop});
}
void restoreTwoSecondTakes(benchmark::State& state)
{
    restore(state, {takeStart, takeFrames});
}

} // namespace

BENCHMARK(saveFullSession)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(saveTwoSecondTakes)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(restoreFullSession)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(restoreTwoSecondTakes)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
