// The message protocol over a real WebSocket on loop-back: replies, their
// order, errors for bad requests, replies to the sender only, broadcasts.
#include "RuntimeProtocol.h"
#include "RuntimeTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace vesk
{
namespace
{

using nlohmann::json;
using test::WsTestClient;

// Fixture for every test below: SetUp starts a fresh server on a free loop-back port and connects
// one client, so each test begins with its own server and an empty message stream.
class RuntimeProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // startServerOnFreePort yields null when it cannot start; the ASSERT then fails SetUp, and
        // gtest skips the test body instead of dereferencing null.
        server = test::startServerOnFreePort();
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(client.connect(server->port()));
    }

    // Sends one text frame and reads the next `replies` JSON messages in arrival order; callers
    // pass the exact count the request should produce, e.g. 3 for running, result and idle, so
    // every reply is consumed and later reads stay aligned.
    std::vector<json> exchange(const std::string& text, std::size_t replies)
    {
        client.send(text);
        return test::nextJson(client, replies);
    }

    // Declared before client, so the client is destroyed first and its connection closes while the
    // server still runs.
    std::unique_ptr<RuntimeServer> server;
    WsTestClient client;
};

// One malformed request with the error it must produce; rows that expect no echoed id use "".
struct ErrorCase
{
    const char* name;
    std::string request;
    std::string messagePrefix; // the whole message unless exactPrefix is false
    // True: the message must equal messagePrefix. False: it need only start with it, as with
    // "invalid json: " followed by the parser's own text.
    bool wholeMessage;
    // The error must always carry a requestId field; it is "" when the request has none or has a
    // non-string one, as in the numeric-id row.
    std::string requestId;
};

TEST_F(RuntimeProtocolTest, BadRequestsGetExactlyOneErrorAndNoStatus)
{
    // The rows cover text that does not parse, commands with missing or wrongly typed members, and
    // numbers that do not fit the integer they are read into.
    const ErrorCase cases[] = {
        {"opening brace only", "{", "invalid json: ", false, ""},
        {"not json at all", "print('x')", "invalid json: ", false, ""},
        {"run without code", R"j({"type":"run_segment","requestId":"a"})j",
         "missing or invalid string key: code", true, "a"},
        {"run with numeric code", R"j({"type":"run_file","requestId":"b","code":5})j",
         "missing or invalid string key: code", true, "b"},
        {"run without requestId", R"j({"type":"run_segment","code":"x = 1"})j",
         "missing or invalid string key: requestId", true, ""},
        {"reset without requestId", R"j({"type":"reset_vm"})j",
         "missing or invalid string key: requestId", true, ""},
        {"completion without code", R"j({"type":"completion_request","requestId":"c"})j",
         "missing or invalid string key: code", true, "c"},
        {"unknown type, no requestId", R"j({"type":"dance"})j", "unknown command type", true, ""},
        {"unknown type with requestId", R"j({"type":"dance","requestId":"d"})j",
         "unknown command type", true, "d"},
        {"no type at all", R"j({"requestId":"e"})j", "unknown command type", true, "e"},
        {"numeric requestId is not echoed", R"j({"type":"dance","requestId":7})j",
         "unknown command type", true, ""},
        // Members of the wrong type get texts of our own, not the JSON
        // library's exception text ("[json.exception.type_error.302] ...").
        {"filename of the wrong type",
         R"j({"type":"run_segment","requestId":"f","code":"","filename":3})j",
         "filename must be a string", true, "f"},
        {"completion filename of the wrong type",
         R"j({"type":"completion_request","requestId":"f2","code":"","filename":[]})j",
         "filename must be a string", true, "f2"},
        {"type of the wrong type", R"j({"type":5,"requestId":"f3"})j", "type must be a string",
         true, "f3"},
        {"hello protocolVersion of the wrong type",
         R"j({"type":"hello","protocolVersion":1,"requestId":"f4"})j",
         "protocolVersion must be a string", true, "f4"},
        {"ping requestId of the wrong type", R"j({"type":"ping","requestId":{}})j",
         "requestId must be a string", true, ""},
        {"a message that is not an object", "[1, 2]", "message must be a JSON object", true, ""},
        // Numbers that a plain conversion to int would truncate, wrap or turn
        // into undefined behaviour.
        {"cursor line one past INT_MAX",
         R"j({"type":"completion_request","requestId":"k1","code":"x",)j"
         R"j("cursor":{"line":2147483648,"column":1}})j",
         "invalid integer key: cursor.line", true, "k1"},
        {"cursor column one below INT_MIN",
         R"j({"type":"completion_request","requestId":"k2","code":"x",)j"
         R"j("cursor":{"line":1,"column":-2147483649}})j",
         "invalid integer key: cursor.column", true, "k2"},
        {"fractional cursor line",
         R"j({"type":"completion_request","requestId":"k3","code":"x","cursor":{"line":1.5}})j",
         "invalid integer key: cursor.line", true, "k3"},
        {"huge double cursor column",
         R"j({"type":"completion_request","requestId":"k4","code":"x",)j"
         R"j("cursor":{"line":1,"column":1e300}})j",
         "invalid integer key: cursor.column", true, "k4"},
        {"cursor line as text",
         R"j({"type":"completion_request","requestId":"k5","code":"x","cursor":{"line":"3"}})j",
         "invalid integer key: cursor.line", true, "k5"},
        {"null cursor column",
         R"j({"type":"completion_request","requestId":"k6","code":"x","cursor":{"column":null}})j",
         "invalid integer key: cursor.column", true, "k6"},
        {"maxItems that wraps to 1 as a 32-bit int",
         R"j({"type":"completion_request","requestId":"k7","code":"x","maxItems":4294967297})j",
         "invalid integer key: maxItems", true, "k7"},
        {"maxItems past the unsigned 64-bit range",
         R"j({"type":"completion_request","requestId":"k8","code":"x",)j"
         R"j("maxItems":18446744073709551616})j",
         "invalid integer key: maxItems", true, "k8"},
        {"fractional ping ts", R"j({"type":"ping","requestId":"k9","ts":0.5})j",
         "invalid integer key: ts", true, "k9"},
        {"ping ts past the int64 range",
         R"j({"type":"ping","requestId":"k10","ts":9223372036854775808})j",
         "invalid integer key: ts", true, "k10"},
        // Too large even for a double: the parser itself refuses it.
        {"number overflowing a double",
         R"j({"type":"completion_request","requestId":"k11","code":"x","cursor":{"line":1e400}})j",
         "invalid json: ", false, ""},
    };
    // All rows share one connection, so the pong check at the end of each row also shows the bad
    // request left nothing queued for the next one.
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Exactly one frame is expected per bad request.
        const json reply = exchange(c.request, 1)[0];
        EXPECT_EQ(reply.value("type", ""), "error") << reply.dump();
        // The default true makes a reply without "ok" fail this check instead of passing it.
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
        const std::string message = reply.value("message", "");
        // rfind(prefix, 0) can only match at position 0, so comparing its result with 0 is a
        // starts-with test.
        if (c.wholeMessage)
            EXPECT_EQ(message, c.messagePrefix);
        else
            EXPECT_EQ(message.rfind(c.messagePrefix, 0), 0u) << message;
        // The "<absent>" default tells a missing requestId from an empty one; a row expecting ""
        // needs the field present with an empty value.
        EXPECT_EQ(reply.value("requestId", "<absent>"), c.requestId);
        // Request errors carry no traceback, unlike the Lua runtime error in the next test.
        EXPECT_FALSE(reply.contains("traceback"));
        // Nothing else (no "status") follows the error.
        test::expectNextIsPong(client, c.name);
    }
}

TEST_F(RuntimeProtocolTest, LuaErrorGetsRunningErrorWithTracebackIdle)
{
    // Three frames: running, then an error in place of the result, then idle.
    const auto replies = exchange(
        R"j({"type":"run_segment","requestId":"r1",)j"
        R"j("code":"local function f() error('bad') end f()","filename":"main.lua:line:4"})j",
        3);
    EXPECT_EQ(replies[0], json::parse(R"j({"type":"status","requestId":"r1","state":"running"})j"));
    EXPECT_EQ(replies[1].value("type", ""), "error");
    EXPECT_EQ(replies[1].value("ok", true), false);
    EXPECT_EQ(replies[1].value("requestId", ""), "r1");
    EXPECT_EQ(replies[1].value("message", ""), "[string \"main.lua:line:4\"]:1: bad");
    EXPECT_NE(replies[1].value("traceback", "").find("stack traceback:"), std::string::npos)
        << replies[1].dump();
    EXPECT_EQ(replies[2], json::parse(R"j({"type":"status","requestId":"r1","state":"idle"})j"));
    // A pong next shows nothing followed the idle status.
    test::expectNextIsPong(client, "after-error");
}

TEST_F(RuntimeProtocolTest, SyntaxErrorHasNoTracebackAndUsesTheTypeAsChunkName)
{
    // No filename is given, so the chunk name falls back to the command type, here run_file.
    const auto replies = exchange(R"j({"type":"run_file","requestId":"s","code":"x = = 1"})j", 3);
    EXPECT_EQ(replies[0].value("state", ""), "running");
    EXPECT_EQ(replies[1].value("type", ""), "error");
    EXPECT_EQ(replies[1].value("message", "").rfind("[string \"run_file\"]:1:", 0), 0u)
        << replies[1].dump();
    // The chunk fails to compile before it runs, so there is no stack to trace.
    EXPECT_FALSE(replies[1].contains("traceback"));
    EXPECT_EQ(replies[2].value("state", ""), "idle");
}

TEST_F(RuntimeProtocolTest, SuccessfulRunGetsRunningResultIdleAndKeepsState)
{
    // Both command types run in one Lua state: the second pass sees the counter set by the first.
    for (const char* type : {"run_segment", "run_file"})
    {
        SCOPED_TRACE(type);
        // The chunk returns 42, yet the expected result has an empty values array, so returned
        // values are not sent back.
        const auto replies = exchange(json{{"type", type},
                                           {"requestId", "ok1"},
                                           {"code", "counter = (counter or 0) + 1 return 42"}}
                                          .dump(),
                                      3);
        EXPECT_EQ(replies[0].value("state", ""), "running");
        EXPECT_EQ(replies[1],
                  json::parse(R"j({"type":"result","ok":true,"requestId":"ok1","values":[]})j"));
        EXPECT_EQ(replies[2].value("state", ""), "idle");
    }
    // counter == 2 holds only if both runs above changed the same globals; a failed assert would
    // come back as an error instead of a result.
    const auto check =
        exchange(R"j({"type":"run_segment","requestId":"c","code":"assert(counter == 2)"})j", 3);
    EXPECT_EQ(check[1].value("type", ""), "result") << check[1].dump();
}

TEST_F(RuntimeProtocolTest, ResetVmAnswersResettingResultIdleAndForgetsGlobals)
{
    // The three replies are read and dropped only to keep the stream aligned.
    exchange(R"j({"type":"run_segment","requestId":"g","code":"kept = 1"})j", 3);
    const auto replies = exchange(R"j({"type":"reset_vm","requestId":"z"})j", 3);
    // A reset reports state "resetting" where a run reports "running".
    EXPECT_EQ(replies[0],
              json::parse(R"j({"type":"status","requestId":"z","state":"resetting"})j"));
    EXPECT_EQ(replies[1],
              json::parse(R"j({"type":"result","ok":true,"requestId":"z","values":[]})j"));
    EXPECT_EQ(replies[2], json::parse(R"j({"type":"status","requestId":"z","state":"idle"})j"));
    // kept == nil shows globals set before the reset are gone.
    const auto check =
        exchange(R"j({"type":"run_segment","requestId":"h","code":"assert(kept == nil)"})j", 3);
    EXPECT_EQ(check[1].value("type", ""), "result") << check[1].dump();
}

// Commands come as text frames only; a binary frame is answered with an
// error and not run. Before, its bytes were taken as a command.
TEST_F(RuntimeProtocolTest, BinaryFramesAreRefusedNotRun)
{
    // The payload is a valid run command, sent as a binary frame instead of text.
    client.sendBinary(R"j({"type":"run_segment","requestId":"bin","code":"print('ran')"})j");
    const json reply = test::nextJson(client);
    // The expected error has no requestId, so the id inside the payload is not echoed.
    EXPECT_EQ(reply, (json{{"type", "error"}, {"ok", false},
                           {"message", RuntimeProtocol::binaryFrame}}));
    // A pong next shows no running status or console line followed, so print('ran') never ran.
    test::expectNextIsPong(client, "after-binary");
}

TEST_F(RuntimeProtocolTest, HelloAndPingEchoWithDefaults)
{
    // Request and exact reply text: a hello without protocolVersion gets "1", a given one is
    // echoed; a bare ping gets requestId "" and ts 0.
    const std::pair<const char*, const char*> cases[] = {
        {R"j({"type":"hello","clientName":"x"})j",
         R"j({"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro","stop"],)j"
         R"j("protocolVersion":"1","runtimeVersion":"0.1.0","type":"hello_ack"})j"},
        {R"j({"type":"hello","protocolVersion":"7"})j",
         R"j({"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro","stop"],)j"
         R"j("protocolVersion":"7","runtimeVersion":"0.1.0","type":"hello_ack"})j"},
        {R"j({"type":"ping"})j", R"j({"requestId":"","ts":0,"type":"pong"})j"},
        {R"j({"type":"ping","requestId":"p","ts":1700000000123})j",
         R"j({"requestId":"p","ts":1700000000123,"type":"pong"})j"},
    };
    for (const auto& [request, expected] : cases)
    {
        client.send(request);
        // Compact and sorted: the frame's text itself is compared.
        const auto text = client.nextMessage();
        // An empty optional means no frame arrived; ASSERT stops here before *text is read.
        ASSERT_TRUE(text.has_value()) << request;
        EXPECT_EQ(*text, expected) << request;
    }
}

TEST_F(RuntimeProtocolTest, CompletionAnswersWithItsRequestId)
{
    // Columns count from 1: column 4 is just after the three letters of "pri".
    const auto replies = exchange(R"j({"type":"completion_request","requestId":"q","code":"pri",)j"
                                  R"j("cursor":{"line":1,"column":4},"maxItems":5})j",
                                  1);
    EXPECT_EQ(replies[0].value("type", ""), "completion_response");
    EXPECT_EQ(replies[0].value("requestId", ""), "q");
    // Only the shape is checked here; item contents are checked in the next test.
    EXPECT_TRUE(replies[0].at("items").is_array());
}

// One completion request whose numbers are checked for how they are read.
struct CompletionNumbersCase
{
    const char* name;
    const char* code;
    // cursor and maxItems are json so rows can send decimals, negatives and values at the int
    // limits exactly as written.
    json cursor;
    json maxItems;
    const char* offered;   // a label the reply must hold, or nullptr
    std::size_t itemCount; // the exact number of items, or 0 to skip
};

TEST_F(RuntimeProtocolTest, CompletionTakesEveryWholeNumberThatFitsAnInt)
{
    // "pri" with the cursor after it offers only print; the same text with no
    // cursor, like "x" with the cursor before it, is an empty word, which
    // offers any maxItems globals.
    const CompletionNumbersCase cases[] = {
        {"whole numbers written as decimals", "pri", json::parse(R"({"line":1.0,"column":4e0})"), 5,
         "print", 1},
        {"cursor at INT_MAX lands on the end of the text", "pri",
         json{{"line", 2147483647}, {"column", 2147483647}}, 5, "print", 1},
        {"INT_MIN line means no cursor", "pri", json{{"line", -2147483648LL}, {"column", 4}}, 3,
         nullptr, 3},
        {"maxItems below 1 gives one item", "x", json{{"line", 1}, {"column", 1}}, -7, nullptr, 1},
        {"maxItems as a decimal", "x", json{{"line", 1}, {"column", 1}}, json::parse("2.0"),
         nullptr, 2},
    };
    // Rows traced: 1.0 and 4e0 are whole, so read as 1 and 4, giving print; a column of INT_MAX is
    // placed at the end of "pri", still print; a line of INT_MIN means no cursor, an empty word,
    // so maxItems 3 gives 3 items; -7 is raised to 1 item; 2.0 gives 2.
    for (const CompletionNumbersCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The row name doubles as requestId, tying each reply to its row.
        const json request{{"type", "completion_request"},
                           {"requestId", c.name},
                           {"code", c.code},
                           {"cursor", c.cursor},
                           {"maxItems", c.maxItems}};
        const json reply = exchange(request.dump(), 1)[0];
        ASSERT_EQ(reply.value("type", ""), "completion_response") << reply.dump();
        EXPECT_EQ(reply.value("requestId", ""), c.name);
        const json& items = reply.at("items");
        // itemCount 0 skips the count check.
        if (c.itemCount != 0)
        {
            EXPECT_EQ(items.size(), c.itemCount) << reply.dump();
        }
        if (c.offered != nullptr)
        {
            // Any item with the label is enough; other items may come with it.
            const bool found =
                std::any_of(items.begin(), items.end(),
                            [&](const json& item) { return item.value("label", "") == c.offered; });
            EXPECT_TRUE(found) << reply.dump();
        }
    }
}

TEST_F(RuntimeProtocolTest, PrintIsBroadcastAsConsoleWithTimestamp)
{
    // before and after bracket the run, so the console timestamp must fall inside this window of
    // wall-clock milliseconds.
    const auto before = unixTimeMs();
    const auto replies =
        exchange(R"j({"type":"run_segment","requestId":"p","code":"print(1, nil, true)"})j", 4);
    const auto after = unixTimeMs();
    EXPECT_EQ(replies[0].value("state", ""), "running");
    const json& console = replies[1];
    EXPECT_EQ(console.value("type", ""), "console");
    EXPECT_EQ(console.value("stream", ""), "stdout");
    // print's arguments are joined with tabs, nil and true are written as text, and no newline is
    // added.
    EXPECT_EQ(console.value("text", ""), "1\tnil\ttrue");
    EXPECT_EQ(console.value("source", ""), "lua");
    // A missing ts reads as 0 and fails the lower bound.
    const auto ts = console.value("ts", std::int64_t{0});
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
    EXPECT_EQ(replies[2].value("type", ""), "result");
    EXPECT_EQ(replies[3].value("state", ""), "idle");
}

TEST_F(RuntimeProtocolTest, InvalidUtf8FromLuaIsReplacedNotDropped)
{
    // The JSON "\\255" reaches Lua as the decimal escape \255, a single byte that is not valid
    // UTF-8.
    const auto replies = exchange(
        R"j({"type":"run_segment","requestId":"u","code":"print('a\\255b') error('c\\255')"})j", 4);
    // The byte becomes the three-byte UTF-8 replacement sequence and "b" is kept; the literal is
    // split because 'b' is a hex digit and would join the \xBD escape.
    EXPECT_EQ(replies[1].value("text", ""), "a\xEF\xBF\xBD"
                                            "b");
    // Only the end of the error message is checked; its start holds the chunk name and line.
    const std::string message = replies[2].value("message", "");
    const std::string tail = "c\xEF\xBF\xBD";
    // The size check comes first so message.size() - tail.size() cannot wrap around.
    EXPECT_TRUE(message.size() >= tail.size() &&
                message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
        << replies[2].dump();
    EXPECT_EQ(replies[3].value("state", ""), "idle");
}

TEST_F(RuntimeProtocolTest, RepliesGoOnlyToTheSenderAndConsoleToEveryone)
{
    // A second connection that sends nothing to the chunk and only watches broadcasts.
    WsTestClient other;
    ASSERT_TRUE(other.connect(server->port()));
    // A pong proves the server registered the second connection.
    test::expectNextIsPong(other, "registered");

    const auto replies =
        exchange(R"j({"type":"run_segment","requestId":"mine","code":"print('to all')"})j", 4);
    EXPECT_EQ(replies[1].value("text", ""), "to all");

    // The other connection's first frame is the console line.
    const json broadcast = test::nextJson(other);
    EXPECT_EQ(broadcast.value("type", ""), "console");
    EXPECT_EQ(broadcast.value("text", ""), "to all");
    // The status and result replies never reached the other connection.
    test::expectNextIsPong(other, "nothing-else");
}

TEST_F(RuntimeProtocolTest, LongChunkDelaysLaterMessagesWithoutLosingThem)
{
    // Pings sent while the chunk is busy; 50 makes a lost or reordered one likely to show.
    constexpr int pings = 50;
    // The chunk spins for about 0.3 s of CPU time measured by os.clock.
    client.send(R"j({"type":"run_segment","requestId":"long",)j"
                R"j("code":"local t = os.clock() while os.clock() - t < 0.3 do end"})j");
    // The pings go out at once without waiting, so they queue behind the running chunk.
    for (int i = 0; i < pings; ++i)
        client.send(json{{"type", "ping"}, {"requestId", std::to_string(i)}}.dump());

    // All three run frames come before any pong: the pings are answered after the chunk ends.
    const auto run = test::nextJson(client, 3);
    EXPECT_EQ(run[0].value("state", ""), "running");
    EXPECT_EQ(run[1].value("type", ""), "result");
    EXPECT_EQ(run[2].value("state", ""), "idle");
    for (int i = 0; i < pings; ++i)
    {
        // Each pong carries its ping's index, so order and completeness are both checked.
        const json pong = test::nextJson(client);
        EXPECT_EQ(pong.value("type", ""), "pong");
        EXPECT_EQ(pong.value("requestId", ""), std::to_string(i));
    }
}

TEST(RuntimeProtocolSerialisation, CompactWithSortedKeys)
{
    // The keys are given out of alphabetical order; the expected text has them sorted with no
    // spaces.
    const json message{
        {"type", "console"}, {"text", "x"}, {"stream", "stdout"}, {"source", "lua"}, {"ts", 5}};
    EXPECT_EQ(serializeRuntimeMessage(message),
              R"j({"source":"lua","stream":"stdout","text":"x","ts":5,"type":"console"})j");
    // A broadcast error has no requestId, unlike errors answering a request.
    EXPECT_EQ(serializeRuntimeMessage(makeBroadcastError("m")),
              R"j({"message":"m","ok":false,"type":"error"})j");
}

} // namespace
} // namespace vesk
