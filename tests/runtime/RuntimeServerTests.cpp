// RuntimeServer lifecycle and access over real loop-back sockets: binding
// errors, stop with close code 1001, stopping during a runaway script, and
// the refusal of foreign origins and hosts.
#include "RuntimeAccess.h"
#include "RuntimeTestHelpers.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

using test::WsTestClient;

TEST(RuntimeServerStart, TakenPortThrowsAddressInUse)
{
    // The first server holds the port for the rest of the test.
    auto first = test::startServerOnFreePort();
    ASSERT_NE(first, nullptr);
    // Built with an empty asset table; not started yet.
    RuntimeServer second(AssetTable{});
    try
    {
        second.start("127.0.0.1", first->port());
        FAIL() << "a second listener on the same port must fail";
    }
    catch (const RuntimeStartError& e)
    {
        // addressInUse tells a taken port apart from other listen failures, and the message names
        // the failing step.
        EXPECT_TRUE(e.addressInUse());
        EXPECT_EQ(std::string(e.what()).rfind("runtime start failed during listen: ", 0), 0u)
            << e.what();
    }
    // A failed start leaves the server stopped.
    EXPECT_FALSE(second.isRunning());
}

TEST(RuntimeServerStart, OnlyLoopBackHostsAreAccepted)
{
    // Non-loop-back addresses, an empty host, and LOCALHOST, since the host match is
    // case-sensitive.
    for (const char* host : {"0.0.0.0", "192.168.1.2", "", "LOCALHOST"})
    {
        RuntimeServer server(AssetTable{});
        try
        {
            server.start(host, test::pickFreePort());
            ADD_FAILURE() << host << " was accepted";
        }
        catch (const RuntimeStartError&)
        {
            // A refused host must come as a plain runtime_error with its own text, not as a
            // RuntimeStartError.
            ADD_FAILURE() << host << ": wrong error kind";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "runtime must bind on loopback only") << host;
        }
        EXPECT_FALSE(server.isRunning()) << host;
    }
}

TEST(RuntimeServerStart, PortsOutsideTheTcpRangeAreRefused)
{
    // 0 is refused along with values outside 1 to 65535.
    for (const int port : {0, -1, 65536})
    {
        RuntimeServer server(AssetTable{});
        EXPECT_THROW(server.start("127.0.0.1", port), std::runtime_error) << port;
        EXPECT_FALSE(server.isRunning()) << port;
    }
}

TEST(RuntimeServerStart, LocalhostBindsTheIpv4LoopBackAddress)
{
    RuntimeServer server(AssetTable{});
    const int port = test::pickFreePort();
    server.start("localhost", port);
    WsTestClient client;
    EXPECT_TRUE(client.connect(port)) << "127.0.0.1 must answer for a localhost server";
}

TEST(RuntimeServerStop, ClosesEveryConnectionWith1001Shutdown)
{
    auto server = test::startServerOnFreePort();
    ASSERT_NE(server, nullptr);
    WsTestClient a;
    WsTestClient b;
    ASSERT_TRUE(a.connect(server->port()));
    ASSERT_TRUE(b.connect(server->port()));
    // The pongs show both connections are registered before stop is called.
    test::expectNextIsPong(a, "a");
    test::expectNextIsPong(b, "b");

    // stop closes each open connection with WebSocket close code 1001 and the reason "shutdown".
    server->stop();
    EXPECT_FALSE(server->isRunning());
    for (WsTestClient* client : {&a, &b})
    {
        ASSERT_TRUE(client->waitClosed());
        EXPECT_EQ(client->closeCode(), 1001);
        EXPECT_EQ(client->closeReason(), "shutdown");
    }
    // Nothing listens any more.
    WsTestClient late;
    // The 2000 ms limit bounds the failed connect attempt.
    EXPECT_FALSE(late.connect(server->port(), {}, std::chrono::milliseconds(2000)));
    server->stop(); // a second stop is harmless
}

TEST(RuntimeServerStop, EndsARunawayScriptInsteadOfHanging)
{
    auto server = test::startServerOnFreePort();
    ASSERT_NE(server, nullptr);
    WsTestClient client;
    ASSERT_TRUE(client.connect(server->port()));
    client.send(R"j({"type":"run_segment","requestId":"spin","code":"while true do end"})j");
    const auto running = test::nextJson(client);
    // Waiting for "running" makes the stop arrive while the loop executes.
    ASSERT_EQ(running.value("state", ""), "running");

    // Without the interrupt this join would never return.
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_TRUE(client.waitClosed());
}

struct OriginCase
{
    const char* name;
    std::string origin; // empty: no Origin header
    // Whether the handshake must succeed.
    bool accepted;
};

TEST(RuntimeAccessOrigin, OnlyTheServersOwnOriginMayOpenAWebSocket)
{
    auto server = test::startServerOnFreePort();
    ASSERT_NE(server, nullptr);
    const std::string port = std::to_string(server->port());
    const OriginCase cases[] = {
        {"no origin (native client)", "", true},
        {"own origin by address", "http://127.0.0.1:" + port, true},
        {"own origin by name", "http://localhost:" + port, true},
        {"foreign site", "https://attacker.example", false},
        {"foreign site on our port", "http://attacker.example:" + port, false},
        {"other loop-back port", "http://127.0.0.1:1", false},
        {"https on our port", "https://127.0.0.1:" + port, false},
        {"opaque origin", "null", false},
    };
    for (const OriginCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        WsTestClient client;
        EXPECT_EQ(client.connect(server->port(), c.origin), c.accepted);
        // 101 is a completed upgrade, 403 a refusal.
        EXPECT_EQ(client.handshakeStatus(), c.accepted ? 101 : 403);
        if (c.accepted)
            test::expectNextIsPong(client, c.name);
    }
}

TEST(RuntimeAccessHost, ForeignHostHeadersAreRefusedForPagesAndUpgrades)
{
    // Fixture assets let GET / serve a page, so page and upgrade requests can be compared.
    auto server = test::startServerOnFreePort(test::fixtureAssets());
    ASSERT_NE(server, nullptr);
    const int port = server->port();
    const std::string own = std::to_string(port);
    // Raw upgrade headers with a fixed sample key, sent with each Host under test.
    const std::string upgrade =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

    struct HostCase
    {
        std::string host;
        int pageStatus;
        int upgradeStatus;
    };
    const HostCase cases[] = {
        {"127.0.0.1:" + own, 200, 101}, {"localhost:" + own, 200, 101},
        {"attacker.example", 403, 403}, {"attacker.example:" + own, 403, 403},
        {"127.0.0.1", 403, 403},        {"127.0.0.1:1", 403, 403},
    };
    for (const HostCase& c : cases)
    {
        SCOPED_TRACE(c.host);
        const auto page = test::httpGet(port, "/", c.host);
        ASSERT_TRUE(page.received);
        EXPECT_EQ(page.status, c.pageStatus);
        if (c.pageStatus == 403)
        {
            // A refused page gets the fixed forbidden body as plain text.
            EXPECT_EQ(page.body, RuntimeAccess::forbiddenBody);
            EXPECT_EQ(page.header("content-type"), "text/plain; charset=utf-8");
        }

        // A hand-written request so the Host header is exactly the one under test.
        const auto handshake = test::httpExchange(port, "GET / HTTP/1.1\r\nHost: " + c.host +
                                                            "\r\n" + upgrade + "\r\n");
        ASSERT_TRUE(handshake.received);
        EXPECT_EQ(handshake.status, c.upgradeStatus);
    }
    // A request without any Host header never reaches the page either (the
    // HTTP layer itself answers 400 Bad Request).
    const auto bare = test::httpExchange(port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(bare.status, 400);
}

TEST(RuntimeAccessRules, HostAndOriginMatchExactly)
{
    // Whole-string match: text after the port, a different port, or an empty host fails.
    EXPECT_TRUE(isAllowedHost("127.0.0.1:17321", 17321));
    EXPECT_TRUE(isAllowedHost("localhost:17321", 17321));
    EXPECT_FALSE(isAllowedHost("127.0.0.1:17321.attacker.example", 17321));
    EXPECT_FALSE(isAllowedHost("localhost:17322", 17321));
    EXPECT_FALSE(isAllowedHost("", 17321));
    // The first argument says whether an Origin header was sent: absent passes, present but empty
    // fails, and a trailing slash fails.
    EXPECT_TRUE(isAllowedOrigin(false, "", 17321));
    EXPECT_FALSE(isAllowedOrigin(true, "", 17321));
    EXPECT_TRUE(isAllowedOrigin(true, "http://localhost:17321", 17321));
    EXPECT_FALSE(isAllowedOrigin(true, "http://localhost:17321/", 17321));
}

} // namespace
} // namespace vesk
