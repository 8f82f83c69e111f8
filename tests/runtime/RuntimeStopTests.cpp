// Runaway scripts against the real server over a real socket: the "stop"
// message is answered at once by the network thread, the script ends within
// 100 ms, the next ping is answered within 100 ms, and RuntimeServer::stop()
// returns within a second whatever the script does. Before, a runaway chunk
// left the runtime deaf (no pong, reset_vm queued behind it) for good.
#include "RuntimeTestHelpers.h"

#include "LuaRuntime.h"
#include "RuntimeProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vesk
{
namespace
{

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::WsTestClient;

constexpr long stopBudgetMs = 100;

long msSince(steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// Reads frames until one satisfies wanted; fails the test on time-out.
template <typename Wanted> json waitFor(WsTestClient& client, Wanted wanted, const char* what)
{
    for (;;)
    {
        const json message = test::nextJson(client);
        if (message.is_null())
        {
            ADD_FAILURE() << "no " << what;
            return message;
        }
        if (wanted(message))
            return message;
    }
}

struct Runaway
{
    const char* name;
    const char* code;
    // Scheduled runaways (a metro tick, a clock coroutine) print "looping"
    // before they spin; the run itself has finished by then.
    bool scheduled;
};

const Runaway runaways[] = {
    {"busy loop", "while true do end", false},
    {"pcall in a loop", "while true do pcall(function() while true do end end) end", false},
    {"hook removal tried", "pcall(debug.sethook) while true do end", false},
    {"coroutine", "coroutine.wrap(function() while true do end end)()", false},
    {"backtracking find", "string.find(('a'):rep(40), ('a-'):rep(12) .. 'b')", false},
    {"backtracking gmatch", "for m in ('a'):rep(40):gmatch(('a-'):rep(12) .. 'b') do end", false},
    {"io.read", "pcall(io.read) while true do end", false},
    {"long os.execute", "os.execute('sleep 30')", false},
    {"metro tick", "metro.event.tick = function() print('looping') while true do end end "
                   "metro.start(1, 0.01)",
     true},
    {"clock coroutine", "clock.run(function() clock.sleep(0.01) print('looping') "
                        "while true do end end)",
     true},
};

TEST(RuntimeStop, StopAnswersAtOnceAndEndsEveryRunawayWithin100Ms)
{
    auto server = test::startServerOnFreePort();
    ASSERT_NE(server, nullptr);
    WsTestClient client;
    ASSERT_TRUE(client.connect(server->port()));

    int index = 0;
    for (const Runaway& runaway : runaways)
    {
        SCOPED_TRACE(runaway.name);
        const std::string runId = "run-" + std::to_string(index);
        const std::string stopId = "stop-" + std::to_string(index);
        ++index;
        client.send(json{{"type", "run_segment"}, {"requestId", runId}, {"code", runaway.code}}
                        .dump());
        if (runaway.scheduled)
            waitFor(
                client, [](const json& m) { return m.value("text", "") == "looping"; },
                "'looping' line");
        else
            waitFor(
                client, [](const json& m) { return m.value("state", "") == "running"; },
                "running status");

        const auto stopSent = steady_clock::now();
        client.send(json{{"type", "stop"}, {"requestId", stopId}}.dump());
        bool acknowledged = false;
        bool ended = false;
        long endedMs = -1;
        while (!(acknowledged && ended))
        {
            const json message = test::nextJson(client);
            if (message.is_null())
                break;
            const std::string type = message.value("type", "");
            if (type == RuntimeProtocol::stopAckType)
            {
                EXPECT_EQ(message.value("requestId", ""), stopId);
                acknowledged = true;
            }
            else if (!runaway.scheduled && type == "error")
            {
                EXPECT_NE(message.value("message", "").find(LuaRuntime::stoppedMessage),
                          std::string::npos)
                    << message.dump();
            }
            // The end of the chunk, or of the failing callback.
            if ((!runaway.scheduled && type == "status" && message.value("state", "") == "idle") ||
                (runaway.scheduled && type == "error" && !message.contains("requestId") &&
                 message.value("message", "").find("callback failed") != std::string::npos))
            {
                ended = true;
                endedMs = msSince(stopSent);
            }
        }
        EXPECT_TRUE(acknowledged);
        EXPECT_TRUE(ended);
        EXPECT_LT(endedMs, stopBudgetMs) << "the stop took " << endedMs << " ms";

        const auto pingSent = steady_clock::now();
        test::expectNextIsPong(client, "after-" + runId);
        EXPECT_LT(msSince(pingSent), stopBudgetMs);
    }

    // The VM kept its state and runs again.
    client.send(json{{"type", "run_segment"}, {"requestId", "last"}, {"code", "print('alive')"}}
                    .dump());
    waitFor(
        client, [](const json& m) { return m.value("text", "") == "alive"; }, "'alive' line");
}

// A run that waited behind the runaway when the stop came is answered as
// stopped instead of running; a run sent after the stop runs.
TEST(RuntimeStop, StopAlsoAnswersRunsQueuedBeforeIt)
{
    auto server = test::startServerOnFreePort();
    ASSERT_NE(server, nullptr);
    WsTestClient client;
    ASSERT_TRUE(client.connect(server->port()));
    client.send(json{{"type", "run_segment"}, {"requestId", "a"}, {"code", "while true do end"}}
                    .dump());
    waitFor(
        client, [](const json& m) { return m.value("state", "") == "running"; }, "running");
    client.send(json{{"type", "run_segment"}, {"requestId", "b"}, {"code", "print('queued')"}}
                    .dump());
    client.send(json{{"type", "stop"}}.dump());
    client.send(json{{"type", "run_segment"}, {"requestId", "c"}, {"code", "print('later')"}}
                    .dump());

    bool queuedStopped = false;
    const json later = waitFor(
        client,
        [&](const json& m)
        {
            EXPECT_NE(m.value("text", ""), "queued") << "a run queued before the stop ran";
            if (m.value("type", "") == "error" && m.value("requestId", "") == "b")
                queuedStopped = m.value("message", "") == LuaRuntime::stoppedMessage;
            return m.value("text", "") == "later";
        },
        "'later' line");
    EXPECT_TRUE(queuedStopped);
}

// stop() runs on the host's message thread: it returns within a second even
// when the script sits where no interrupt reaches (a blocking read from a
// pipe), leaving that worker to end on its own.
TEST(RuntimeStop, ServerStopReturnsWithinASecondWhateverTheScriptDoes)
{
    const char* scripts[] = {
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "os.execute('sleep 30')",
        "io.popen('sleep 2'):read('a')",
    };
    for (const char* code : scripts)
    {
        SCOPED_TRACE(code);
        auto server = test::startServerOnFreePort();
        ASSERT_NE(server, nullptr);
        WsTestClient client;
        ASSERT_TRUE(client.connect(server->port()));
        client.send(json{{"type", "run_segment"}, {"requestId", "r"}, {"code", code}}.dump());
        waitFor(
            client, [](const json& m) { return m.value("state", "") == "running"; }, "running");
        const auto begin = steady_clock::now();
        server->stop();
        EXPECT_LT(msSince(begin), 1000);
        EXPECT_FALSE(server->isRunning());
    }
}

} // namespace
} // namespace vesk
