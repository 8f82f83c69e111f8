// The runtime's scheduler and completion, measured in one run:
// - metro accuracy: 1,000 ticks of a 10 ms metro in a real server, each tick
//   printed to a loop-back WebSocket client with the steady time its callback
//   ran at (from the runtime's own clock). Two latenesses against the ideal
//   10 ms grid, each grid anchored at its earliest tick: "sched" is when the
//   callback ran (the scheduler and worker alone), the end-to-end one is when
//   the client received it (adding the network and client threads). Reports
//   p50, p99, max, end-to-end p99 / the 3 ms goal, and the machine's
//   1-minute load average while it ran. The delivery is split in two: "io"
//   is when the client's network thread received the frame (the server's
//   worker, network thread and the loop-back socket behind the callback),
//   and "delivery_*" / "client_hop_*" give, per tick, the time from callback to
//   that receipt (above the fastest tick's, since the runtime's clock has
//   an origin of its own) and from the receipt to the reading thread.
// - the machine's floor: 1,000 deadlines of a 10 ms grid met by a bare
//   sleep_until on the steady clock in a thread of its own, over the same
//   ten seconds, and sched p99 / floor p99. The goal is stated for an idle
//   machine; on a virtual machine an idle core wakes late now and then, and
//   the floor shows how much of a tail is the machine's own.
// - the machine's hand-off floor, over the same ten seconds: 1,000 times, on
//   a 10 ms grid of its own, one thread sends a byte over a loop-back TCP
//   connection to a thread blocked reading it, as the worker hands each tick
//   to the client.
//   "handoff_*" is the time from send to receipt, above the fastest one (as
//   "delivery_*"): a receiving thread that waits idle between ticks wakes
//   as late as the machine lets it, however the server writes.
// - completion on a 2,000-line document whose cursor needs the alias scan:
//   time per request / the 2 ms goal.
#include "LuaRuntime.h"
#include "RuntimeServer.h"
#include "WebAssets.h"

#include "HttpTestClient.h"
#include "WsTestClient.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#if defined(__unix__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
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

double msSince(Clock::time_point origin, Clock::time_point at)
{
    return std::chrono::duration<double, std::milli>(at - origin).count();
}

// Lateness of each time (ms) against a grid of metroPeriodMs, the grid put
// where the earliest time relative to it lands; sorted.
std::vector<double> latenessOnGrid(const std::vector<double>& timesMs)
{
    double anchor = timesMs[0];
    for (std::size_t k = 0; k < timesMs.size(); ++k)
        anchor = std::min(anchor, timesMs[k] - static_cast<double>(k) * metroPeriodMs);
    std::vector<double> lateness;
    for (std::size_t k = 0; k < timesMs.size(); ++k)
        lateness.push_back(timesMs[k] - anchor - static_cast<double>(k) * metroPeriodMs);
    std::sort(lateness.begin(), lateness.end());
    return lateness;
}

// How late a bare sleep_until wakes for metroTicks deadlines metroPeriodMs
// apart: what no scheduler on this machine can beat. Sorted, in ms.
std::vector<double> steadyTimerLateness()
{
    std::vector<double> lateness;
    auto deadline = Clock::now();
    for (int k = 0; k < metroTicks; ++k)
    {
        deadline += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(metroPeriodMs));
        std::this_thread::sleep_until(deadline);
        lateness.push_back(msSince(deadline, Clock::now()));
    }
    std::sort(lateness.begin(), lateness.end());
    return lateness;
}

#if defined(__unix__)
// Send-to-receipt times (ms) of metroTicks one-byte hand-offs metroPeriodMs
// apart over a loop-back TCP connection, less the fastest; sorted. Empty when
// the sockets cannot be set up.
std::vector<double> loopbackHandoffLatency()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
    if (writer < 0 || ::connect(writer, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return {};
    const int reader = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (reader < 0)
        return {};
    const int noDelay = 1;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));

    std::vector<double> sentMs(metroTicks), receivedMs(metroTicks, -1.0);
    const auto origin = Clock::now();
    std::thread receiving(
        [&]
        {
            for (int k = 0; k < metroTicks; ++k)
            {
                char byte = 0;
                if (::recv(reader, &byte, 1, MSG_WAITALL) != 1)
                    return;
                receivedMs[static_cast<std::size_t>(k)] = msSince(origin, Clock::now());
            }
        });
    auto deadline = Clock::now();
    for (int k = 0; k < metroTicks; ++k)
    {
        deadline += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(metroPeriodMs));
        std::this_thread::sleep_until(deadline);
        const char byte = 't';
        sentMs[static_cast<std::size_t>(k)] = msSince(origin, Clock::now());
        if (::send(writer, &byte, 1, 0) != 1)
            break;
    }
    ::shutdown(writer, SHUT_RDWR);
    receiving.join();
    ::close(writer);
    ::close(reader);
    std::vector<double> latency;
    for (int k = 0; k < metroTicks; ++k)
        if (receivedMs[static_cast<std::size_t>(k)] >= 0.0)
            latency.push_back(receivedMs[static_cast<std::size_t>(k)] -
                              sentMs[static_cast<std::size_t>(k)]);
    std::sort(latency.begin(), latency.end());
    const double fastest = latency.empty() ? 0.0 : latency.front();
    for (double& l : latency)
        l -= fastest;
    return latency;
}
#else
std::vector<double> loopbackHandoffLatency()
{
    return {};
}
#endif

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
    std::vector<double> receiptsMs(metroTicks, -1.0);
    std::vector<double> callbacksMs(metroTicks, -1.0);
    std::vector<double> floorLateness;
    std::thread floorThread;
    std::vector<double> handoff;
    std::thread handoffThread;
    // Joined on every way out, a skipped run included.
    struct Joiner
    {
        std::thread& thread;
        ~Joiner()
        {
            if (thread.joinable())
                thread.join();
        }
    } joiner{floorThread}, handoffJoiner{handoffThread};
    for (auto _ : state)
    {
        // Beats times seconds per beat: the runtime's steady clock in
        // seconds, from an origin of its own (only differences are used).
        const std::string code =
            "metro.event.tick = function(i, stage)\n"
            "  print(string.format('%d %.9f', stage, clock.get_beats() * clock.get_beat_sec()))\n"
            "end\n"
            "metro.start(1, " +
            std::to_string(metroPeriodMs / 1000.0) + ", " + std::to_string(metroTicks) + ", 0)";
        client.send(
            nlohmann::json{{"type", "run_segment"}, {"requestId", "m"}, {"code", code}}.dump());
        const auto origin = Clock::now();
        // Over the same ten seconds, so both see the same machine.
        floorThread = std::thread([&floorLateness] { floorLateness = steadyTimerLateness(); });
        handoffThread = std::thread([&handoff] { handoff = loopbackHandoffLatency(); });
        int received = 0;
        while (received < metroTicks)
        {
            const auto timed = client.nextTimedMessage();
            const auto at = Clock::now();
            if (!timed)
            {
                state.SkipWithError("a metro tick never arrived");
                return;
            }
            const auto message = nlohmann::json::parse(timed->text);
            if (message.value("type", "") != "console")
                continue; // the run's status and result replies
            const std::string line = message.value("text", "");
            const auto space = line.find(' ');
            const int stage = space == std::string::npos ? 0 : std::atoi(line.c_str());
            if (stage < 1 || stage > metroTicks)
            {
                state.SkipWithError("unexpected tick line");
                return;
            }
            const auto k = static_cast<std::size_t>(stage - 1);
            arrivalsMs[k] = msSince(origin, at);
            receiptsMs[k] = msSince(origin, timed->receivedAt);
            callbacksMs[k] = std::stod(line.substr(space + 1)) * 1000.0;
            ++received;
        }
    }
    const double load = loadAverage();
    server.stop();
    floorThread.join();
    handoffThread.join();

    const std::vector<double> endToEnd = latenessOnGrid(arrivalsMs);
    const std::vector<double> scheduler = latenessOnGrid(callbacksMs);
    const std::vector<double> receipts = latenessOnGrid(receiptsMs);
    // Per tick: callback -> the client's network thread (less the fastest
    // tick's, the clocks' offset unknown), and that thread -> the reader.
    std::vector<double> delivery;
    std::vector<double> clientHop;
    for (std::size_t k = 0; k < arrivalsMs.size(); ++k)
    {
        delivery.push_back(receiptsMs[k] - callbacksMs[k]);
        clientHop.push_back(arrivalsMs[k] - receiptsMs[k]);
    }
    std::sort(delivery.begin(), delivery.end());
    std::sort(clientHop.begin(), clientHop.end());
    const double fastestDelivery = delivery.front();
    for (double& d : delivery)
        d -= fastestDelivery;

    state.counters["p50_ms"] = percentile(endToEnd, 0.50);
    state.counters["p99_ms"] = percentile(endToEnd, 0.99);
    state.counters["max_ms"] = endToEnd.back();
    state.counters["p99_over_goal"] = percentile(endToEnd, 0.99) / latenessGoalP99Ms;
    state.counters["sched_p50_ms"] = percentile(scheduler, 0.50);
    state.counters["sched_p99_ms"] = percentile(scheduler, 0.99);
    state.counters["sched_max_ms"] = scheduler.back();
    state.counters["io_p99_ms"] = percentile(receipts, 0.99);
    state.counters["delivery_p50_ms"] = percentile(delivery, 0.50);
    state.counters["delivery_p99_ms"] = percentile(delivery, 0.99);
    state.counters["delivery_max_ms"] = delivery.back();
    state.counters["client_hop_p50_ms"] = percentile(clientHop, 0.50);
    state.counters["client_hop_p99_ms"] = percentile(clientHop, 0.99);
    state.counters["client_hop_max_ms"] = clientHop.back();
    state.counters["p99_minus_sched_p99_ms"] =
        percentile(endToEnd, 0.99) - percentile(scheduler, 0.99);
    state.counters["floor_p99_ms"] = percentile(floorLateness, 0.99);
    state.counters["floor_max_ms"] = floorLateness.back();
    // 1 ns keeps a floor that measured no lateness at all from dividing by 0.
    state.counters["sched_p99_over_floor_p99"] =
        percentile(scheduler, 0.99) / std::max(1e-6, percentile(floorLateness, 0.99));
    state.counters["ticks"] = static_cast<double>(endToEnd.size());
    state.counters["load_1min"] = load;

    if (!handoff.empty())
    {
        state.counters["handoff_p50_ms"] = percentile(handoff, 0.50);
        state.counters["handoff_p99_ms"] = percentile(handoff, 0.99);
        state.counters["delivery_p99_minus_handoff_p99_ms"] =
            percentile(delivery, 0.99) - percentile(handoff, 0.99);
    }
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
