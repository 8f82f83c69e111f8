// The grid runtime's cost on a 16x8 fake grid over a pseudo-terminal, each
// run a few seconds of real time:
// - a still picture: the device thread's share of one core (its own CPU time
//   over wall time), the level maps written after the first frame (goal: 0),
//   and the frame period's jitter (p99 of |period - 16 ms|, goal under 4 ms);
// - a picture that changes one quad every frame: level maps per frame (goal:
//   at most one per changed quad, so 1.0) and the thread's share of a core.
#include "FakeGridPort.h"
#include "MonomeRuntime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto measured = 5s;

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct FrameLog
{
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    std::vector<double> cpu;
};

void runGrid(benchmark::State& state, bool changing)
{
    std::string error;
    auto fake = vesk::FakeGridPort::create({.cols = 16, .rows = 8, .id = "bench", .silent = false}, error);
    if (fake == nullptr)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    FrameLog log;
    std::atomic<long> frame{0};
    vesk::MonomeRuntimeOptions options;
    const std::string path = fake->devicePath();
    options.listPorts = [path] { return std::vector<std::string>{path}; };
    vesk::MonomeRuntime runtime(
        {},
        [&](int cols, int rows, std::vector<float>& brightness)
        {
            const long n = frame++;
            std::fill(brightness.begin(), brightness.end(), 0.0f);
            if (changing) // a dot walking through the left quad
                brightness[static_cast<std::size_t>((n % 8) + ((n / 8) % 8) * cols)] = 1.0f;
            (void)rows;
            std::lock_guard lock(log.mutex);
            log.starts.push_back(Clock::now());
            log.cpu.push_back(threadCpuSeconds());
        },
        options);

    for (auto _ : state)
    {
        runtime.start();
        if (!fake->waitForLedMaps(2, 3s))
        {
            state.SkipWithError("the runtime did not connect");
            return;
        }
        std::this_thread::sleep_for(200ms); // past the connect
        const std::size_t mapsBefore = fake->ledMaps().size();
        std::size_t firstFrame = 0;
        {
            std::lock_guard lock(log.mutex);
            firstFrame = log.starts.size();
        }
        std::this_thread::sleep_for(measured);
        const std::size_t mapsAfter = fake->ledMaps().size();
        runtime.stop();

        std::lock_guard lock(log.mutex);
        const std::size_t frames = log.starts.size() - firstFrame;
        const double wall =
            std::chrono::duration<double>(log.starts.back() - log.starts[firstFrame]).count();
        const double cpu = log.cpu.back() - log.cpu[firstFrame];
        std::vector<double> jitter;
        for (std::size_t i = firstFrame + 1; i < log.starts.size(); ++i)
            jitter.push_back(std::abs(
                std::chrono::duration<double, std::milli>(log.starts[i] - log.starts[i - 1]).count() - 16.0));
        state.counters["device_thread_core_share"] = cpu / std::max(1e-9, wall);
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["maps_per_frame"] =
            static_cast<double>(mapsAfter - mapsBefore) / static_cast<double>(std::max<std::size_t>(1, frames));
        state.counters["period_jitter_p99_ms"] = percentile(jitter, 0.99);
        state.counters["period_jitter_max_ms"] = percentile(jitter, 1.0);
    }
}

void gridStillPicture(benchmark::State& state)
{
    runGrid(state, false);
}

void gridChangingPicture(benchmark::State& state)
{
    runGrid(state, true);
}

} // namespace

BENCHMARK(gridStillPicture)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(gridChangingPicture)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
