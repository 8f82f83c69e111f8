// Ping round trip through the live-coding runtime over loop-back: client
// frame -> network thread -> command queue -> worker -> reply -> client.
// Reports p50 and p99 of 1,000 sequential pings, and p99 as a fraction of the
// 5 ms goal (below 1 means the goal is met), all measured in one run.
#include "RuntimeServer.h"
#include "WebAssets.h"

#include "HttpTestClient.h"
#include "WsTestClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{

// A live-coding edit must feel immediate; 5 ms is well under what a
// musician notices between pressing Mod-Enter and hearing the change.
constexpr double goalP99Ms = 5.0;
constexpr int pingsPerRun = 1000;

void runtimePingRoundTrip(benchmark::State& state)
{
    vesk::RuntimeServer server(vesk::AssetTable{});
    server.start("127.0.0.1", vesk::test::pickFreePort());
    vesk::test::WsTestClient client;
    if (!client.connect(server.port()))
    {
        state.SkipWithError("cannot connect to the runtime");
        return;
    }

    std::vector<double> roundTripsMs;
    roundTripsMs.reserve(pingsPerRun);
    for (auto _ : state)
    {
        roundTripsMs.clear();
        for (int i = 0; i < pingsPerRun; ++i)
        {
            const std::string request =
                R"({"type":"ping","requestId":")" + std::to_string(i) + R"(","ts":1})";
            const auto start = std::chrono::steady_clock::now();
            client.send(request);
            const auto reply = client.nextMessage();
            const auto end = std::chrono::steady_clock::now();
            if (!reply)
            {
                state.SkipWithError("a ping got no pong");
                return;
            }
            roundTripsMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }

    std::sort(roundTripsMs.begin(), roundTripsMs.end());
    const auto percentile = [&](double p)
    {
        const auto index =
            static_cast<std::size_t>(p * static_cast<double>(roundTripsMs.size() - 1));
        return roundTripsMs[index];
    };
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["p99_over_goal"] = percentile(0.99) / goalP99Ms;
    state.counters["pings"] = static_cast<double>(roundTripsMs.size());
}

} // namespace

BENCHMARK(runtimePingRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
