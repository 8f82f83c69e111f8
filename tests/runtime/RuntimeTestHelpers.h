// Shared helpers of the runtime tests: a started server on a test-picked
// port, JSON reading from the WebSocket client, a small asset table.
#pragma once

#include "HttpTestClient.h"
#include "RuntimeServer.h"
#include "WsTestClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vesk::test
{

/// A started server on a free port; the pick-then-bind race is retried.
inline std::unique_ptr<RuntimeServer> startServerOnFreePort(AssetTable assets = {})
{
    // Bounded retries: another process may grab the picked port first.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        auto server = std::make_unique<RuntimeServer>(assets);
        try
        {
            server->start("127.0.0.1", pickFreePort());
            return server;
        }
        catch (const RuntimeStartError& e)
        {
            if (!e.addressInUse())
                throw;
        }
    }
    return nullptr;
}

/// The next frame as JSON; a null value (and a test failure) on time-out.
inline nlohmann::json nextJson(WsTestClient& client)
{
    const auto text = client.nextMessage();
    if (!text)
    {
        ADD_FAILURE() << "no message from the runtime within the time-out";
        return nullptr;
    }
    return nlohmann::json::parse(*text);
}

/// The next count frames as JSON.
inline std::vector<nlohmann::json> nextJson(WsTestClient& client, std::size_t count)
{
    std::vector<nlohmann::json> messages;
    for (std::size_t i = 0; i < count; ++i)
        messages.push_back(nextJson(client));
    return messages;
}

/// Sends a ping with requestId id and expects its pong to be the very next
/// frame: proves nothing else arrived before it.
inline void expectNextIsPong(WsTestClient& client, const std::string& id)
{
    client.send(nlohmann::json{{"type", "ping"}, {"requestId", id}}.dump());
    const nlohmann::json next = nextJson(client);
    EXPECT_EQ(next.value("type", ""), "pong") << next.dump();
    EXPECT_EQ(next.value("requestId", ""), id) << next.dump();
}

/// One entry per route kind the server serves.
inline AssetTable fixtureAssets()
{
    static const unsigned char page[] = "<!doctype html><title>fixture page</title>";
    static const unsigned char script[] = "console.log(1)";
    static const unsigned char style[] = "body{}";
    static const unsigned char binary[] = {0x00, 0x01, 0x02, 0xff};
    static const unsigned char manifest[] = "{}";
    static const unsigned char xml[] = "<browserconfig/>";
    static const EmbeddedAsset entries[] = {
        {"/index.html", "text/html; charset=utf-8", page, sizeof(page) - 1},
        {"/assets/index-AB12CD34.js", "text/javascript; charset=utf-8", script, sizeof(script) - 1},
        {"/assets/index-EF56GH78.css", "text/css; charset=utf-8", style, sizeof(style) - 1},
        {"/fonts/JetBrainsMono-Regular.woff2", "font/woff2", binary, sizeof(binary)},
        {"/manifest.json", "application/json; charset=utf-8", manifest, sizeof(manifest) - 1},
        {"/browserconfig.xml", "text/xml; charset=utf-8", xml, sizeof(xml) - 1},
        {"/favicon.ico", "image/x-icon", binary, sizeof(binary)},
        {"/favicon-16x16.png", "image/png", binary, sizeof(binary)},
    };
    return AssetTable{entries, sizeof(entries) / sizeof(entries[0])};
}

} // namespace vesk::test
