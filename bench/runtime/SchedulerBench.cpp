// The runtime's scheduler and completion, measured in one run:
// - metro accuracy: 1,000 ticks of a 10 ms metro in a real server, each tick
//   printed to a loop-back WebSocket client; lateness is the receive time
//   minus the tick's place on the ideal 10 ms grid, the grid anchored at the
//   earliest-arriving tick. The network hop is included, so the figure is an
//   upper bound on the scheduler's own lateness. Reports p50, p99, max,
//   p99 / the 3 ms goal and the machine's 1-minute load average while it ran
//   (the goal holds for an idle machine; on a shared one the load says how
//   far a figure can be trusted).
// - completion on a 2,000-line document whose cursor needs the alias scan:
//   time per request / the 2 ms goal.
#include "LuaRuntime.h"
#include "RuntimeServer.h"
#include "WebAssets.h"

#include "HttpTestClient.h"
#include "WsTestClient.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// The runtime's goals: p99 tick lateness under 3 ms on an idle machine (the
// step runs about every millisecond), a completion request under 2 ms (one
// keystroke's budget in the editor).
constexpr double latenessGoalP99Ms = 3.0;
constexpr double completionGoalMs = 2.0;
constexpr int metroTicks = 1000;
constexpr double metroPeriodMs = 10.0;
constexpr int documentLines = 2000;

// The 1-minute load average, or -1 where the platform has none.
double loadAverage()
{
#if defined(__unix__) || defined(__APPLE__)
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1)
        return load[0];
#endif
    return -1.0;
}

double percentile(const std::vector<double>& sorted, double p)
{
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void metroTickLateness(benchmark::State& state)
{
    vesk::RuntimeServer server(vesk::AssetTable{});
    server.start("127.0.0.1", vesk::test::pickFreePort());
    vesk::test::WsTestClient client;
    if (!client.connect(server.port()))
    {
        state.SkipWithError("cannot connect to the runtime");
        return;
    }

    std::vector<double> arrivalsMs(metroTicks, -1.0);
    for (auto _ : state)
    {
        const std::string code = "metro.event.tick = function(i, stage) print(stage) end\n"
                                 "metro.start(1, " +
                                 std::to_string(metroPeriodMs / 1000.0) + ", " +
                                 std::to_string(metroTicks) + ", 0)";
        client.send(
            nlohmann::json{{"type", "run_segment"}, {"requestId", "m"}, {"code", code}}.dump());
        const auto origin = Clock::now();
        int received = 0;
        while (received < metroTicks)
        {
            const auto text = client.nextMessage();
            const auto at = Clock::now();
            if (!text)
            {
                state.SkipWithError("a metro tick never arrived");
                return;
            }
            const auto message = nlohmann::json::parse(*text);
            if (message.value("type", "") != "console")
                continue; // the run's status and result replies
            const int stage = std::stoi(message.value("text", "0"));
            if (stage < 1 || stage > metroTicks)
            {
                state.SkipWithError("unexpected tick stage");
                return;
            }
            arrivalsMs[static_cast<std::size_t>(stage - 1)] =
                std::chrono::duration<double, std::milli>(at - origin).count();
            ++received;
        }
    }

    // Anchor the ideal grid at the tick that arrived earliest relative to it.
    double anchor = arrivalsMs[0];
    for (int k = 0; k < metroTicks; ++k)
        anchor = std::min(anchor, arrivalsMs[static_cast<std::size_t>(k)] - k * metroPeriodMs);
    std::vector<double> latenessMs;
    for (int k = 0; k < metroTicks; ++k)
        latenessMs.push_back(arrivalsMs[static_cast<std::size_t>(k)] - anchor - k * metroPeriodMs);
    std::sort(latenessMs.begin(), latenessMs.end());

    state.counters["p50_ms"] = percentile(latenessMs, 0.50);
    state.counters["p99_ms"] = percentile(latenessMs, 0.99);
    state.counters["max_ms"] = latenessMs.back();
    state.counters["p99_over_goal"] = percentile(latenessMs, 0.99) / latenessGoalP99Ms;
    state.counters["ticks"] = static_cast<double>(latenessMs.size());
    state.counters["load_1min"] = loadAverage();
}

void completionOnLongDocument(benchmark::State& state)
{
    vesk::LuaRuntime lua;
    // The alias sits on the first line, the cursor on the last: the scan
    // covers the whole document, the worst case for one request.
    std::string code = "local m = metro\n";
    for (int i = 1; i < documentLines - 1; ++i)
        code += "local value" + std::to_string(i) + " = util.clamp(" + std::to_string(i) +
                ", 0, 100) -- line " + std::to_string(i) + "\n";
    code += "m.st";
    vesk::CompletionRequest request;
    request.code = code;
    request.line = documentLines;
    request.column = 5;

    std::size_t requests = 0;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        const auto items = lua.complete(request);
        if (items.size() != 2)
        {
            state.SkipWithError("completion did not find start and stop");
            return;
        }
        benchmark::DoNotOptimize(items.data());
        ++requests;
    }
    const double perRequestMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
        static_cast<double>(std::max<std::size_t>(1, requests));
    state.counters["per_request_ms"] = perRequestMs;
    state.counters["per_request_over_goal"] = perRequestMs / completionGoalMs;
    state.counters["document_bytes"] = static_cast<double>(code.size());
}

} // namespace

BENCHMARK(metroTickLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(completionOnLongDocument)->Unit(benchmark::kMicrosecond);
