// RuntimeProtocol: the JSON messages between the browser editor and the
// runtime. One text frame in, the replies for its sender out, in order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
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
    /// Followed by " must be a string": an optional member of another type.
    static constexpr const char* mustBeStringSuffix = " must be a string";
    static constexpr const char* notAnObject = "message must be a JSON object";
    static constexpr const char* binaryFrame =
        "binary frames are not accepted: send each message as a JSON text frame";
    /// The stop request (an addition to the protocol): {"type": "stop",
    /// "requestId"?}. The server answers it at once with {"type":
    /// "stop_ack", "requestId"}, whatever the worker is doing.
    static constexpr const char* stopType = "stop";
    static constexpr const char* stopAckType = "stop_ack";
    /// Longest text frame looked at as a possible stop request.
    static constexpr std::size_t maxStopFrameBytes = 4096;
};

/// How a queued run request is handled: run, or answered as stopped (a stop
/// arrived while it waited) with "status" running, "error" "script stopped"
/// and "status" idle, without running.
enum class RunMode
{
    run,
    answerStopped,
};

/// Receives one reply for the connection that sent the request.
using RuntimeReply = std::function<void(const nlohmann::json& message)>;

/// Handles one client text frame: parses it, dispatches on "type", runs code
/// on lua and passes every reply, in protocol order, to reply. Every failure
/// becomes one "error" reply; nothing escapes. Worker thread only (it runs Lua).
void handleRuntimeMessage(const std::string& text, LuaRuntime& lua, const RuntimeReply& reply,
                          RunMode mode = RunMode::run);

/// The requestId ("" when absent or not a string) when text is a stop
/// request; nullopt for any other frame. Network thread; never throws.
std::optional<std::string> stopRequestId(const std::string& text) noexcept;

/// The immediate answer to a stop request. Any thread.
nlohmann::json makeStopAck(const std::string& requestId);

/// The answer to a binary frame (no requestId). Any thread.
nlohmann::json makeBinaryFrameError();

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
