#include "RuntimeProtocol.h"

#include "LuaRuntime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace vesk
{
namespace
{

using nlohmann::json;

std::string requireString(const json& request, const char* key)
{
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string())
        throw std::runtime_error(std::string(RuntimeProtocol::missingKeyPrefix) + key);
    return it->get<std::string>();
}

// value as an Int when it is a whole number inside Int's range. JSON has one
// number type, so 2.0 counts as 2; a fraction, a value outside the range, or
// anything that is not a number does not. A plain get<Int>() would truncate a
// fraction, wrap a large integer and leave a huge double's conversion
// undefined.
template <typename Int> std::optional<Int> exactInteger(const json& value)
{
    using Limits = std::numeric_limits<Int>;
    // is_number_integer() is also true for unsigned values: test those first.
    if (value.is_number_unsigned())
    {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(Limits::max()))
            return static_cast<Int>(number);
        return std::nullopt;
    }
    if (value.is_number_integer())
    {
        const auto number = value.get<std::int64_t>();
        if (number >= Limits::min() && number <= Limits::max())
            return static_cast<Int>(number);
        return std::nullopt;
    }
    if (value.is_number_float())
    {
        const double number = value.get<double>();
        // -min is a power of two, exact as a double, and one past max. Both
        // comparisons are false for NaN.
        const double lowest = static_cast<double>(Limits::min());
        if (!(number >= lowest && number < -lowest) || std::trunc(number) != number)
            return std::nullopt;
        return static_cast<Int>(number);
    }
    return std::nullopt;
}

// The optional integer member key of object (fallback when absent). A member
// that is there but not an exact Int fails the request with a message naming
// path.
template <typename Int>
Int optionalInteger(const json& object, const char* key, const char* path, Int fallback)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (const std::optional<Int> number = exactInteger<Int>(*it))
        return *number;
    throw std::runtime_error(std::string(RuntimeProtocol::invalidIntegerPrefix) + path);
}

// The optional string member key (fallback when absent). A member of another
// type fails the request with "<key> must be a string".
std::string optionalString(const json& request, const char* key, const std::string& fallback)
{
    const auto it = request.find(key);
    if (it == request.end())
        return fallback;
    if (!it->is_string())
        throw std::runtime_error(std::string(key) + RuntimeProtocol::mustBeStringSuffix);
    return it->get<std::string>();
}

json makeError(const std::string& message, const std::string& requestId)
{
    return json{{"type", "error"}, {"ok", false}, {"message", message}, {"requestId", requestId}};
}

json makeStatus(const std::string& requestId, const char* state)
{
    return json{{"type", "status"}, {"requestId", requestId}, {"state", state}};
}

json makeResult(const std::string& requestId)
{
    return json{
        {"type", "result"}, {"ok", true}, {"requestId", requestId}, {"values", json::array()}};
}

json capabilities()
{
    return json::array(
        {"run_segment", "run_file", "reset_vm", "completion", "clock", "metro", "stop"});
}

void handleRun(const json& request, const std::string& type, LuaRuntime& lua,
               const RuntimeReply& reply, RunMode mode)
{
    const std::string requestId = requireString(request, "requestId");
    const std::string code = requireString(request, "code");
    const std::string filename = optionalString(request, "filename", "");

    reply(makeStatus(requestId, "running"));
    RunResult result;
    if (mode == RunMode::run)
        result = lua.run(code, filename.empty() ? type : filename);
    else
        result.message = LuaRuntime::stoppedMessage;
    if (result.ok)
        reply(makeResult(requestId));
    else
    {
        json error = makeError(result.message, requestId);
        if (!result.traceback.empty())
            error["traceback"] = result.traceback;
        reply(error);
    }
    reply(makeStatus(requestId, "idle"));
}

void handleReset(const json& request, LuaRuntime& lua, const RuntimeReply& reply)
{
    const std::string requestId = requireString(request, "requestId");
    reply(makeStatus(requestId, "resetting"));
    lua.reset();
    reply(makeResult(requestId));
    reply(makeStatus(requestId, "idle"));
}

void handleCompletion(const json& request, LuaRuntime& lua, const RuntimeReply& reply)
{
    CompletionRequest query;
    const std::string requestId = requireString(request, "requestId");
    query.code = requireString(request, "code");
    query.filename = optionalString(request, "filename", "");
    // Any int is meaningful here: the completer reads a line or column <= 0
    // as "no cursor" and a maxItems below 1 as 1.
    query.maxItems =
        optionalInteger(request, "maxItems", "maxItems", CompletionRequest::defaultMaxItems);
    if (const auto cursor = request.find("cursor"); cursor != request.end() && cursor->is_object())
    {
        query.line = optionalInteger(*cursor, "line", "cursor.line", 1);
        query.column = optionalInteger(*cursor, "column", "cursor.column", 1);
    }

    json items = json::array();
    for (const CompletionItem& item : lua.complete(query))
    {
        json entry{{"label", item.label}, {"kind", item.kind}};
        if (!item.detail.empty())
            entry["detail"] = item.detail;
        if (!item.insertText.empty())
            entry["insertText"] = item.insertText;
        items.push_back(std::move(entry));
    }
    reply(json{{"type", "completion_response"}, {"requestId", requestId}, {"items", items}});
}

void dispatch(const json& request, LuaRuntime& lua, const RuntimeReply& reply, RunMode mode)
{
    if (!request.is_object())
        throw std::runtime_error(RuntimeProtocol::notAnObject);
    const std::string type = optionalString(request, "type", "");
    if (type == "hello")
    {
        reply(
            json{{"type", "hello_ack"},
                 {"protocolVersion",
                  optionalString(request, "protocolVersion", RuntimeProtocol::protocolVersion)},
                 {"runtimeVersion", RuntimeProtocol::runtimeVersion},
                 {"capabilities", capabilities()}});
    }
    else if (type == "ping")
    {
        reply(json{{"type", "pong"},
                   {"requestId", optionalString(request, "requestId", "")},
                   {"ts", optionalInteger(request, "ts", "ts", std::int64_t{0})}});
    }
    else if (type == "run_segment" || type == "run_file")
        handleRun(request, type, lua, reply, mode);
    else if (type == "reset_vm")
        handleReset(request, lua, reply);
    else if (type == "completion_request")
        handleCompletion(request, lua, reply);
    else
    {
        const auto id = request.find("requestId");
        reply(makeError(RuntimeProtocol::unknownTypeMessage,
                        id != request.end() && id->is_string() ? id->get<std::string>() : ""));
    }
}

} // namespace

void handleRuntimeMessage(const std::string& text, LuaRuntime& lua, const RuntimeReply& reply,
                          RunMode mode)
{
    json request;
    try
    {
        request = json::parse(text);
    }
    catch (const json::exception& e)
    {
        // Not only parse_error: a number too large for a double ("1e400")
        // fails the parse with out_of_range, and must be answered too.
        reply(makeError(std::string(RuntimeProtocol::invalidJsonPrefix) + e.what(), ""));
        return;
    }

    try
    {
        dispatch(request, lua, reply, mode);
    }
    catch (const std::exception& e)
    {
        std::string requestId;
        if (request.is_object())
        {
            const auto id = request.find("requestId");
            if (id != request.end() && id->is_string())
                requestId = id->get<std::string>();
        }
        try
        {
            reply(makeError(e.what(), requestId));
        }
        catch (...)
        {
            // Out of memory while answering: the worker still goes on.
        }
    }
}

json makeConsoleMessage(const std::string& stream, const std::string& text,
                        std::int64_t timestampMs)
{
    return json{{"type", "console"},
                {"stream", stream},
                {"text", text},
                {"source", "lua"},
                {"ts", timestampMs}};
}

std::optional<std::string> stopRequestId(const std::string& text) noexcept
{
    // Cheap tests first: this runs on the network thread for every frame.
    if (text.size() > RuntimeProtocol::maxStopFrameBytes ||
        text.find(RuntimeProtocol::stopType) == std::string::npos)
        return std::nullopt;
    try
    {
        const json request = json::parse(text, nullptr, false);
        if (!request.is_object())
            return std::nullopt;
        const auto type = request.find("type");
        if (type == request.end() || !type->is_string() ||
            type->get<std::string>() != RuntimeProtocol::stopType)
            return std::nullopt;
        const auto id = request.find("requestId");
        return id != request.end() && id->is_string() ? id->get<std::string>() : std::string();
    }
    catch (...)
    {
        return std::nullopt;
    }
}

json makeStopAck(const std::string& requestId)
{
    return json{{"type", RuntimeProtocol::stopAckType}, {"requestId", requestId}};
}

json makeBinaryFrameError()
{
    return makeBroadcastError(RuntimeProtocol::binaryFrame);
}

json makeBroadcastError(const std::string& message)
{
    return json{{"type", "error"}, {"ok", false}, {"message", message}};
}

std::string serializeRuntimeMessage(const json& message)
{
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::int64_t unixTimeMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace vesk
