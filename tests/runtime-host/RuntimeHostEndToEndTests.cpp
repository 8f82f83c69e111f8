// Scripts from a real WebSocket client reach the processor's loops through
// the real runtime server and the engine-backed host API, with this thread
// as the message thread; and stopping the runtime while a script waits for
// this thread ends cleanly.
#include "ProcessorRuntimeServer.h"
#include "RuntimeHostFixture.h"
#include "RuntimeLauncher.h"
#include "RuntimeServer.h"

#include "HttpTestClient.h"
#include "SegmentRun.h"
#include "WsTestClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk
{
namespace
{

using Clock = std::chrono::steady_clock;
/// Generous for a loaded machine; a passing test never waits this long.
constexpr std::chrono::seconds patience{20};

class RuntimeHostEndToEndTest : public test::RuntimeHostFixture
{
protected:
    /// Starts a server whose scripts drive the processor; keeps the API.
    void startServer()
    {
        server = test::startServerOn(*processor, &api);
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(client.connect(server->port()));
    }

    /// Sends code as "run_segment" and, while this thread serves the
    /// runtime's calls and plays audio, collects every frame up to the
    /// request's "idle" status.
    std::vector<nlohmann::json> runScript(const std::string& code)
    {
        const test::SegmentRun run = test::runSegment(client, code,
                                                      [this]
                                                      {
                                                          pumpMessages();
                                                          processBlocks(1);
                                                      });
        if (!run.finished)
            ADD_FAILURE() << "the script did not finish: " << code;
        return run.frames;
    }

    /// The "console" texts among frames, in order.
    static std::vector<std::string> printed(const std::vector<nlohmann::json>& frames)
    {
        return test::SegmentRun{frames, true}.printed();
    }

    static bool succeeded(const std::vector<nlohmann::json>& frames)
    {
        return test::SegmentRun{frames, true}.succeeded();
    }

    ~RuntimeHostEndToEndTest() override
    {
        if (server)
            server->stop();
        server.reset();
    }

    std::unique_ptr<RuntimeServer> server;
    JuceRuntimeHostApi* api = nullptr;
    test::WsTestClient client;
};

TEST_F(RuntimeHostEndToEndTest, ScriptCreatesARecordingLoopAndSeesEditorDeletes)
{
    startServer();
    ASSERT_EQ(processor->getLoops().size(), 1u);

    const auto created = runScript("local id = o.create({seconds = 4})\n"
                                   "assert(o.record(id, true))\n"
                                   "print(id)");
    ASSERT_TRUE(succeeded(created)) << created.back().dump();
    EXPECT_EQ(printed(created), (std::vector<std::string>{"2"})) << "loop 1 had id 1";

    ASSERT_EQ(processor->getLoops().size(), 2u) << "a second loop";
    const VoiceHandle second = loopVoice(1);
    processBlocks(2);
    EXPECT_NEAR(windowLength(second), 4.0, 1.0 / sampleRate);
    EXPECT_EQ(processor->getEngine().getVoiceStatus(second).recording, 1) << "it records";

    // The editor deletes loop 1; the script's list drops its id.
    ASSERT_TRUE(processor->deleteLoop(loopVoice(0)));
    const auto listed = runScript("print(table.concat(o.list(), ','))\n"
                                  "local r, e = o.get(1)\n"
                                  "print(e)\n"
                                  "print(o.get(2).recording)");
    ASSERT_TRUE(succeeded(listed));
    EXPECT_EQ(printed(listed), (std::vector<std::string>{"2", "invalid loop_id", "true"}));
}

TEST_F(RuntimeHostEndToEndTest, StoppingWhileAScriptWaitsForTheMessageThreadEndsCleanly)
{
    startServer();
    client.send(
        nlohmann::json{{"type", "run_segment"}, {"requestId", "w"}, {"code", "o.create()"}}.dump());
    // This thread does not deliver messages now: the call stays handed over.
    ASSERT_TRUE(api->waitForPendingCalls(1, patience));

    // A watchdog, in case stop() and the waiting call wait for each other.
    std::promise<void> stopped;
    std::atomic<bool> watchdogFired{false};
    JuceRuntimeHostApi* const waitingApi = api;
    std::thread watchdog(
        [&watchdogFired, waitingApi, done = stopped.get_future()]
        {
            if (done.wait_for(patience) != std::future_status::ready)
            {
                watchdogFired = true;
                waitingApi->cancelPendingCalls();
            }
        });
    server->stop(); // on the message thread, which the call waits for
    stopped.set_value();
    watchdog.join();
    EXPECT_FALSE(watchdogFired) << "stop() waited for the handed-over call";

    // The runtime and its API are gone; the stale message finds its call
    // cancelled and touches nothing.
    server.reset();
    api = nullptr;
    for (int i = 0; i < 10; ++i)
        pumpMessages();
    processBlocks(1);
    EXPECT_EQ(processor->getLoops().size(), 1u) << "the cancelled create never ran";
}

TEST_F(RuntimeHostEndToEndTest, LauncherGivesEveryServerAnApiOverTheProcessor)
{
    int made = 0;
    const std::string port = std::to_string(test::pickFreePort());
    RuntimeLauncher launcher(
        std::make_shared<CapturingRuntimeLogSink>(),
        [this, &made]
        {
            ++made;
            return std::make_unique<JuceRuntimeHostApi>(*processor);
        },
        [port](const std::string& name) -> std::optional<std::string>
        {
            if (name == "VESK_TAMU_RUNTIME_PORT")
                return port;
            return std::nullopt;
        });
    launcher.start();
    ASSERT_TRUE(launcher.isRunning());
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(client.connect(launcher.boundPort()));

    const auto frames = runScript("print(#o.list(), o.create())");
    ASSERT_TRUE(succeeded(frames));
    EXPECT_EQ(printed(frames), (std::vector<std::string>{"1\t2"}));
    EXPECT_EQ(processor->getLoops().size(), 2u);
    launcher.stop();
}

} // namespace
} // namespace vesk
