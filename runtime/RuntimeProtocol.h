// RuntimeProtocol: the JSON messages between the browser editor and the
// runtime. One text frame in, the replies for its sender out, in order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace vesk
{

class LuaRuntime;

struct RuntimeProtocol
{
    static constexpr const char* protocolVersion = "1";
    static constexpr const char* runtimeVersion = "0.1.0";
    static constexpr const char* invalidJsonPrefix = "invalid json: ";
    static constexpr const char* missingKeyPrefix = "missing or invalid string key: ";
    static constexpr const char* unknownTypeMessage = "unknown command type";
    /// Followed by the member's path ("cursor.line", "maxItems", "ts"): the
    /// member is there but is not a whole number that fits its field.
    static constexpr const char* invalidIntegerPrefix = "invalid integer key: ";
};

/// Receives one reply for the connection that sent the request.
using RuntimeReply = std::function<void(const nlohmann::json& message)>;

/// Handles one client text frame: parses it, dispatches on "type", runs code
/// on lua and passes every reply, in protocol order, to reply. Every failure
/// becomes one "error" reply; nothing escapes. Worker thread only (it runs Lua).
void handleRuntimeMessage(const std::string& text, LuaRuntime& lua, const RuntimeReply& reply);

/// A "console" broadcast: stream, text, source "lua", ts in ms since the
/// Unix epoch. Any thread.
nlohmann::json makeConsoleMessage(const std::string& stream, const std::string& text,
                                  std::int64_t timestampMs);

/// An "error" broadcast that answers no request (no requestId). Any thread.
nlohmann::json makeBroadcastError(const std::string& message);

/// Compact text, object members in ascending key order. Bytes that are not
/// valid UTF-8 (Lua strings are raw bytes) become U+FFFD instead of failing
/// the whole message. Any thread; never throws except std::bad_alloc.
std::string serializeRuntimeMessage(const nlohmann::json& message);

/// Milliseconds since the Unix epoch from the system clock. Any thread.
std::int64_t unixTimeMs();

} // namespace vesk
