// The bounds that keep a careless script or a stuck client from taking the
// machine down: the VM's memory cap, console coalescing, and the per-client
// outgoing queue. Memory is measured from the process: its resident set, or
// under AddressSanitizer its live heap (the sanitizer keeps freed blocks
// resident in its quarantine, which would hide any bound in the RSS).
#include "RuntimeTestHelpers.h"

#include "ConsoleThrottle.h"
#include "LuaRuntime.h"

#include <gtest/gtest.h>

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (its public interface;
// the header is not installed here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vesk
{
namespace
{

using nlohmann::json;
constexpr std::size_t mebibyte = std::size_t{1} << 20;

std::size_t processMemoryBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// A table that grows by 16 bytes a slot without end: gigabytes uncapped.
constexpr const char* memoryBomb = "local t = {} for i = 1, 1e10 do t[i] = i end";

TEST(RuntimeLimits, AMemoryBombGetsNotEnoughMemoryAndTheVmStaysUp)
{
    constexpr std::size_t cap = 64 * mebibyte;
    LuaRuntime lua(nullptr, cap);
    const std::size_t before = processMemoryBytes();
    const RunResult result = lua.run(memoryBomb, "=bomb");
    const std::size_t peakHeld = lua.memoryInUse();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("not enough memory"), std::string::npos) << result.message;
    EXPECT_LE(peakHeld, cap);
    const std::size_t grown = processMemoryBytes() - std::min(before, processMemoryBytes());
    EXPECT_LT(grown, 2 * cap) << "the process grew by " << grown / mebibyte << " MiB";

    // The VM works on: the bomb's table was garbage once the chunk ended.
    EXPECT_TRUE(lua.run("local s = ('x'):rep(1000) assert(#s == 1000)", "=after").ok);
    // One huge request is refused as a whole.
    const RunResult huge = lua.run("local s = ('x'):rep(1 << 30)", "=huge");
    EXPECT_FALSE(huge.ok);
    EXPECT_NE(huge.message.find("not enough memory"), std::string::npos) << huge.message;
}

TEST(RuntimeLimits, TheDefaultCapIsOneGibibyte)
{
    LuaRuntime lua;
    EXPECT_EQ(lua.memoryLimit(), std::size_t{1} << 30);
    EXPECT_GT(lua.memoryInUse(), 0u);
    EXPECT_LT(lua.memoryInUse(), lua.memoryLimit());
}

// A 10 s print loop left 588k lines queued for the browser. Lines beyond the
// budget are now counted and reported as one "(N lines dropped)" line.
TEST(RuntimeLimits, ConsoleFloodIsCoalescedIntoADroppedLinesReport)
{
    std::int64_t nowNs = 5'000'000'000;
    LuaRuntime lua;
    lua.setTimeSource([&nowNs] { return nowNs; });
    std::vector<std::pair<std::string, std::string>> lines;
    lua.setConsoleSink([&lines](const std::string& stream, const std::string& text)
                       { lines.emplace_back(stream, text); });

    ASSERT_TRUE(lua.run("for i = 1, 100000 do print(i) end", "=flood").ok);
    const auto burst = static_cast<std::size_t>(ConsoleThrottle::burstLines);
    ASSERT_EQ(lines.size(), burst);
    EXPECT_EQ(lines.back().second, std::to_string(burst));

    nowNs += 1'000'000'000; // one second later the budget has room again
    lua.step();
    ASSERT_EQ(lines.size(), burst + 1);
    // Built with append: g++ 12 at -O3 warns falsely (-Wrestrict) on "(" + string.
    std::string dropped = "(";
    dropped.append(std::to_string(100000 - burst)).append(" lines dropped)");
    EXPECT_EQ(lines.back(), (std::pair<std::string, std::string>{"info", dropped}));

    ASSERT_TRUE(lua.run("print('after')", "=after").ok);
    EXPECT_EQ(lines.back().second, "after") << "nothing is dropped once the flood is over";
}

TEST(RuntimeLimits, HugeConsoleTextIsCut)
{
    LuaRuntime lua;
    std::string last;
    lua.setConsoleSink([&last](const std::string&, const std::string& text) { last = text; });
    ASSERT_TRUE(lua.run("print(('x'):rep(1000000))", "=huge").ok);
    EXPECT_EQ(last.substr(0, ConsoleThrottle::maxLineBytes),
              std::string(ConsoleThrottle::maxLineBytes, 'x'));
    EXPECT_EQ(last.substr(ConsoleThrottle::maxLineBytes),
              " ... (" + std::to_string(1000000 - ConsoleThrottle::maxLineBytes) + " bytes cut)");
}

// A WebSocket client on a raw socket that completes the handshake and then
// never reads: what the server queues for it piles up on the server.
class NonReadingClient
{
public:
    explicit NonReadingClient(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n";
        writeAll(request);
        // The handshake answer ends with an empty line.
        std::string answer;
        char c = 0;
        while (answer.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1)
            answer += c;
        upgraded = answer.rfind("HTTP/1.1 101", 0) == 0;
    }

    ~NonReadingClient() { ::close(fd); }

    /// Sends one masked text frame.
    void sendText(const std::string& text)
    {
        std::string frame;
        frame += static_cast<char>(0x81);
        if (text.size() < 126)
            frame += static_cast<char>(0x80 | text.size());
        else
        {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>((text.size() >> 8) & 0xff);
            frame += static_cast<char>(text.size() & 0xff);
        }
        const unsigned char mask[4] = {1, 2, 3, 4};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < text.size(); ++i)
            frame += static_cast<char>(text[i] ^ mask[i % 4]);
        writeAll(frame);
    }

    /// Reads everything until the server ends the connection; returns the
    /// close frame's code and reason (code 0 when there was none).
    /// Waits until the bytes waiting in this socket stop growing for a
    /// second (the server has written all it will while nobody reads), at
    /// most a minute. Reading earlier would make room for the server and
    /// hide what it does to a client that never reads.
    void waitUntilTheServerStopsWriting()
    {
        int last = -1;
        auto steadySince = std::chrono::steady_clock::now();
        const auto giveUp = steadySince + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) != 0)
                return;
            const auto now = std::chrono::steady_clock::now();
            if (waiting != last)
            {
                last = waiting;
                steadySince = now;
            }
            else if (now - steadySince >= std::chrono::seconds(1))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::pair<int, std::string> drainUntilClosed()
    {
        std::string data;
        char buffer[65536];
        // The server may have nothing more to send and not have closed (the
        // sockets took everything): five quiet seconds end the drain, so the
        // test never waits for ever.
        const timeval quiet{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof(quiet));
        for (;;)
        {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        lastDrained = data.size();
        // Walk the (unmasked) server frames to the close frame.
        std::size_t at = 0;
        while (at + 2 <= data.size())
        {
            const int opcode = data[at] & 0x0f;
            std::size_t length = static_cast<unsigned char>(data[at + 1]) & 0x7f;
            std::size_t header = 2;
            if (length == 126)
            {
                length = (static_cast<std::size_t>(static_cast<unsigned char>(data[at + 2])) << 8) |
                         static_cast<unsigned char>(data[at + 3]);
                header = 4;
            }
            else if (length == 127)
            {
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | static_cast<unsigned char>(data[at + 2 + i]);
                header = 10;
            }
            if (opcode == 0x8 && at + header + length <= data.size() && length >= 2)
            {
                const char* payload = data.data() + at + header;
                const int code = (static_cast<unsigned char>(payload[0]) << 8) |
                                 static_cast<unsigned char>(payload[1]);
                return {code, std::string(payload + 2, length - 2)};
            }
            at += header + length;
        }
        return {0, ""};
    }

    bool ready() const { return connected && upgraded; }
    std::size_t lastDrained = 0; // bytes read by drainUntilClosed()

private:
    void writeAll(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int fd = -1;
    bool connected = false;
    bool upgraded = false;
};

/// The largest of the three sizes in a tcp_rmem / tcp_wmem file; 8 MiB where
/// there is no such file.
std::size_t largestSocketBuffer(const char* path)
{
    std::ifstream in(path);
    std::size_t low = 0, initial = 0, high = 0;
    if (in >> low >> initial >> high)
        return high;
    return std::size_t{8} << 20;
}

// A client that never reads while replies pile up for it: before, the
// process grew without end (5 MB to 2.2 GB with a printing metro). Now the
// client is closed with code 1008 and a clear reason once 4 MiB wait for it,
// and the process stays bounded.
TEST(RuntimeLimits, AClientThatDoesNotReadIsClosedAndMemoryStaysBounded)
{
    auto server = test::startServerOnFreePort(test::fixtureAssets());
    ASSERT_NE(server, nullptr);
    NonReadingClient client(server->port());
    ASSERT_TRUE(client.ready());

    // Each run fails with a 1 MB message, answered twice over (message and
    // traceback): 40 runs queue about 80 MB for a client that never reads.
    const std::size_t before = processMemoryBytes();
    constexpr int runs = 40;
    for (int i = 0; i < runs; ++i)
        client.sendText(json{{"type", "run_segment"},
                             {"requestId", std::to_string(i)},
                             {"code", "error(('x'):rep(1000000))"}}
                            .dump());
    // A reader after the flood proves the worker went through every run.
    test::WsTestClient reader;
    ASSERT_TRUE(reader.connect(server->port()));
    test::expectNextIsPong(reader, "done");
    const std::size_t grown = processMemoryBytes() - std::min(before, processMemoryBytes());
    EXPECT_LT(grown, 64 * mebibyte) << "the process grew by " << grown / mebibyte << " MiB";

    // The server ended the connection after about 4 MiB (plus what the
    // sockets hold) instead of 80 MB. Its close frame waits behind the data
    // the client never read, so it arrives only when the client reads before
    // the closing handshake times out; when it does, it says why.
    client.waitUntilTheServerStopsWriting();
    const auto [code, reason] = client.drainUntilClosed();
    // What the sockets hold is the system's: on Linux the receive buffer
    // grows up to tcp_rmem's largest value (32 MiB on some machines) and the
    // send buffer up to tcp_wmem's. The unbounded server sent all 80 MB.
    const std::size_t socketBytes = largestSocketBuffer("/proc/sys/net/ipv4/tcp_rmem") +
                                    largestSocketBuffer("/proc/sys/net/ipv4/tcp_wmem");
    EXPECT_LT(client.lastDrained, RuntimeServer::maxQueuedBytesPerClient + socketBytes + 16 * mebibyte)
        << "drained " << client.lastDrained / mebibyte << " MiB with sockets holding up to "
        << socketBytes / mebibyte << " MiB";
    if (code != 0)
    {
        EXPECT_EQ(code, 1008);
        EXPECT_EQ(reason, RuntimeServer::slowClientReason);
    }
}

} // namespace
} // namespace vesk
