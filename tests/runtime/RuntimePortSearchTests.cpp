// RuntimeLauncher: configuration from an injected environment, the port
// search with its log lines, the loop-back fall-back, stop and restart.
#include "RuntimeLauncher.h"
#include "RuntimeTestHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace vesk
{
namespace
{

using Environment = std::map<std::string, std::string>;

// Turns a fixed map into the launcher's environment lookup: a name not in the map reads as unset
// (nullopt), while a name mapped to "" reads as set but empty; the lambda holds its own copy of
// the map.
EnvironmentReader environmentOf(Environment values)
{
    return [values](const std::string& name) -> std::optional<std::string>
    {
        const auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

// A launcher whose server factory counts its calls and records the memory limit from the config it
// receives; each call returns a server with an empty asset table, and the tests read the count as
// the number of ports tried.
struct LauncherRig
{
    // launcher is declared last, so log, attempts and memoryLimit are initialised before it; the
    // factory captures this and updates this rig's own fields.
    explicit LauncherRig(Environment environment)
        : log(std::make_shared<CapturingRuntimeLogSink>()),
          launcher(log, environmentOf(std::move(environment)),
                   [this](const RuntimeConfig& config)
                   {
                       ++attempts;
                       memoryLimit = config.luaMemoryLimitBytes;
                       return std::make_unique<RuntimeServer>(AssetTable{});
                   })
    {
    }

    std::shared_ptr<CapturingRuntimeLogSink> log;
    int attempts = 0;
    std::size_t memoryLimit = 0; // as the factory got it
    RuntimeLauncher launcher;
};

TEST(RuntimePortConfig, EnvironmentValuesAndTheirDefaults)
{
    struct Case
    {
        Environment environment;
        std::string host;
        int basePort;
        int searchCount;
    };
    // Bad values fall back to defaults instead of failing: the port takes 1 to 65535 with an
    // optional leading '+', but 0, 65536, trailing text, a leading space, decimals, overflowing
    // digits and "" give 17321; the search count takes 1 to 256 and anything else gives 32; an
    // empty host gives 127.0.0.1.
    const Case cases[] = {
        {{}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_HOST", "localhost"}}, "localhost", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_HOST", ""}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "20000"}}, "127.0.0.1", 20000, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "65535"}}, "127.0.0.1", 65535, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "1"}}, "127.0.0.1", 1, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "+20001"}}, "127.0.0.1", 20001, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "0"}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "65536"}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "18000x"}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", " 18000"}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "18000.5"}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", "99999999999999999999"}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT", ""}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "256"}}, "127.0.0.1", 17321, 256},
        {{{"VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "257"}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "1"}}, "127.0.0.1", 17321, 1},
        {{{"VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "0"}}, "127.0.0.1", 17321, 32},
        {{{"VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "-3"}}, "127.0.0.1", 17321, 32},
    };
    for (const Case& c : cases)
    {
        const RuntimeConfig config = readRuntimeConfig(environmentOf(c.environment));
        // Names the case's single variable in failure messages, or "(empty)" for the bare
        // environment.
        const std::string label = c.environment.empty() ? "(empty)"
                                                        : c.environment.begin()->first + "=" +
                                                              c.environment.begin()->second;
        EXPECT_EQ(config.host, c.host) << label;
        EXPECT_EQ(config.basePort, c.basePort) << label;
        EXPECT_EQ(config.searchCount, c.searchCount) << label;
    }
}

TEST(RuntimePortSearch, TakenBasePortMovesToTheNextOne)
{
    // The launcher must land on base+1, so that port has to be free too; 0 means no usable base
    // was found.
    const int base = test::pickFreePortPair();
    ASSERT_NE(base, 0);
    // Holding the base makes the first attempt fail as a taken port; the second, on base+1,
    // succeeds, so the factory runs twice and only the listening line is logged.
    test::PortBlocker blocker(base);
    ASSERT_TRUE(blocker.holding());

    LauncherRig rig({{"VESK_TAMU_RUNTIME_PORT", std::to_string(base)}});
    rig.launcher.start();
    ASSERT_TRUE(rig.launcher.isRunning());
    EXPECT_EQ(rig.attempts, 2);
    EXPECT_EQ(rig.launcher.boundPort(), base + 1);
    EXPECT_EQ(rig.launcher.boundHost(), "127.0.0.1");
    EXPECT_EQ(rig.launcher.webUrl(), "http://127.0.0.1:" + std::to_string(base + 1) + "/");
    EXPECT_EQ(rig.log->lines(),
              std::vector<std::string>{"[tamu] runtime listening on ws://127.0.0.1:" +
                                       std::to_string(base + 1)});

    // Connecting proves the server really listens on base+1.
    test::WsTestClient client;
    EXPECT_TRUE(client.connect(base + 1));
}

// The search never goes past 65535: base 65535 gives a single attempt although the count is 32,
// and the failure line says attempts=1.
TEST(RuntimePortSearch, HighestBasePortGivesASingleAttempt)
{
    // Held here so the outcome is the same whether or not 65535 was free.
    test::PortBlocker blocker(65535);
    LauncherRig rig(Environment{{"VESK_TAMU_RUNTIME_PORT", "65535"}});
    rig.launcher.start();
    EXPECT_FALSE(rig.launcher.isRunning());
    EXPECT_EQ(rig.attempts, 1);
    // With no memory variable set, the config handed to the factory carries the 1 GiB default.
    EXPECT_EQ(rig.memoryLimit, std::size_t{1} << 30) << "the VM's memory cap defaults to 1 GiB";
    EXPECT_EQ(rig.log->lines(),
              std::vector<std::string>{"[tamu] runtime failed to start: no available port in "
                                       "search window (base=65535, attempts=1)"});
    EXPECT_EQ(rig.launcher.webUrl(), "");
}

// Count 2 with both ports held: exactly two attempts, and the failure line names the base and the
// attempt count.
TEST(RuntimePortSearch, WholeWindowTakenLogsTheWindow)
{
    const int base = test::pickFreePortPair();
    ASSERT_NE(base, 0);
    test::PortBlocker first(base);
    test::PortBlocker second(base + 1);
    LauncherRig rig({{"VESK_TAMU_RUNTIME_PORT", std::to_string(base)},
                     {"VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "2"}});
    rig.launcher.start();
    EXPECT_FALSE(rig.launcher.isRunning());
    EXPECT_EQ(rig.attempts, 2);
    EXPECT_EQ(rig.log->lines(),
              std::vector<std::string>{"[tamu] runtime failed to start: no available port in "
                                       "search window (base=" +
                                       std::to_string(base) + ", attempts=2)"});
}

TEST(RuntimePortSearch, NonLoopBackHostFallsBackWithItsLogLine)
{
    const int port = test::pickFreePort();
    LauncherRig rig(
        {{"VESK_TAMU_RUNTIME_HOST", "0.0.0.0"}, {"VESK_TAMU_RUNTIME_PORT", std::to_string(port)}});
    rig.launcher.start();
    ASSERT_TRUE(rig.launcher.isRunning());
    EXPECT_EQ(rig.launcher.boundHost(), "127.0.0.1");
    EXPECT_EQ(rig.launcher.webUrl(), "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(rig.log->lines(),
              (std::vector<std::string>{
                  "[tamu] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1",
                  "[tamu] runtime listening on ws://127.0.0.1:" + std::to_string(port)}));
}

// localhost is kept verbatim in the URL and the log line rather than turned into 127.0.0.1.
TEST(RuntimePortSearch, LocalhostIsKeptInTheAddress)
{
    const int port = test::pickFreePort();
    LauncherRig rig({{"VESK_TAMU_RUNTIME_HOST", "localhost"},
                     {"VESK_TAMU_RUNTIME_PORT", std::to_string(port)}});
    rig.launcher.start();
    ASSERT_TRUE(rig.launcher.isRunning());
    EXPECT_EQ(rig.launcher.webUrl(), "http://localhost:" + std::to_string(port) + "/");
    EXPECT_EQ(rig.log->lines(),
              std::vector<std::string>{"[tamu] runtime listening on ws://localhost:" +
                                       std::to_string(port)});
}

// A second start while running neither calls the factory nor logs; stop then clears host, port and
// URL to their empty values.
TEST(RuntimePortSearch, StartWhileRunningDoesNothingAndStopResets)
{
    const int port = test::pickFreePort();
    LauncherRig rig({{"VESK_TAMU_RUNTIME_PORT", std::to_string(port)}});
    rig.launcher.start();
    rig.launcher.start();
    EXPECT_EQ(rig.attempts, 1);
    EXPECT_EQ(rig.log->lines().size(), 1u);

    rig.launcher.stop();
    EXPECT_FALSE(rig.launcher.isRunning());
    EXPECT_EQ(rig.launcher.boundHost(), "");
    EXPECT_EQ(rig.launcher.boundPort(), 0);
    EXPECT_EQ(rig.launcher.webUrl(), "");
}

TEST(RuntimePortSearch, RestartTakesTheSamePortBackAfterClientsWereConnected)
{
    const int port = test::pickFreePort();
    // A search count of 1 makes the restart succeed only if the very same port can be bound again.
    LauncherRig rig({{"VESK_TAMU_RUNTIME_PORT", std::to_string(port)},
                     {"VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "1"}});
    rig.launcher.start();
    ASSERT_TRUE(rig.launcher.isRunning());
    {
        test::WsTestClient client;
        ASSERT_TRUE(client.connect(port));
        // A ping answered before stop shows the connection was live on the server side when it was
        // closed.
        test::expectNextIsPong(client, "before");
        rig.launcher.stop();
        EXPECT_TRUE(client.waitClosed());
    }
    // The editor tab reconnects to the address it knows, so the port must
    // come back even with the old connections' sockets in TIME_WAIT.
    rig.launcher.start();
    ASSERT_TRUE(rig.launcher.isRunning()) << rig.log->lines().back();
    EXPECT_EQ(rig.launcher.boundPort(), port);
    test::WsTestClient again;
    ASSERT_TRUE(again.connect(port));
    // A fresh VM after the restart.
    again.send(R"j({"type":"run_segment","requestId":"r","code":"assert(before == nil)"})j");
    // The second of the next three messages must be a result, which happens only when the new VM
    // has no global named before.
    EXPECT_EQ(test::nextJson(again, 3)[1].value("type", ""), "result");
}

// The factory throws a std::runtime_error, then an int, then succeeds: each failure ends its start
// after one call, logs the exception's message or "unknown exception", and leaves the next start
// free to try again.
TEST(RuntimePortSearch, FailuresOtherThanATakenPortStopTheSearchAndALaterStartRetries)
{
    const int port = test::pickFreePort();
    auto log = std::make_shared<CapturingRuntimeLogSink>();
    int calls = 0;
    RuntimeLauncher launcher(log, environmentOf({{"VESK_TAMU_RUNTIME_PORT", std::to_string(port)}}),
                             [&calls](const RuntimeConfig&) -> std::unique_ptr<RuntimeServer>
                             {
                                 ++calls;
                                 if (calls == 1)
                                     throw std::runtime_error("failed to create Lua state");
                                 if (calls == 2)
                                     throw 42;
                                 return std::make_unique<RuntimeServer>(AssetTable{});
                             });
    launcher.start();
    EXPECT_FALSE(launcher.isRunning());
    launcher.start();
    EXPECT_FALSE(launcher.isRunning());
    launcher.start();
    EXPECT_TRUE(launcher.isRunning());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(log->lines(),
              (std::vector<std::string>{
                  "[tamu] runtime failed to start: failed to create Lua state",
                  "[tamu] runtime failed to start: unknown exception",
                  "[tamu] runtime listening on ws://127.0.0.1:" + std::to_string(port)}));
}

} // namespace
} // namespace vesk
