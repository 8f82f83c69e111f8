// WsTestClient: a real WebSocket client over loop-back for the runtime's tests
// and benchmark. The socket library stays inside the .cpp (built as C++17).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vesk::test
{

class WsTestClient final
{
public:
    /// Long enough for a loaded sanitizer build on 2 cores; a passing test
    /// never waits this long.
    static constexpr std::chrono::milliseconds defaultTimeout{10000};

    WsTestClient();
    ~WsTestClient();

    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    /// Opens ws://127.0.0.1:port/; origin is sent as the Origin header when
    /// not empty. True once open; false when refused (see handshakeStatus()).
    bool connect(int port, const std::string& origin = {},
                 std::chrono::milliseconds timeout = defaultTimeout);

    /// The HTTP status of the handshake answer (101 when accepted, 403 when
    /// refused, 0 when none arrived).
    int handshakeStatus() const;

    /// Sends one text frame.
    void send(const std::string& text);

    /// Sends one binary frame.
    void sendBinary(const std::string& bytes);

    /// The next text frame received, oldest first; nullopt on time-out.
    std::optional<std::string> nextMessage(std::chrono::milliseconds timeout = defaultTimeout);

    /// A received frame and the steady time the client's network thread
    /// handed it over (before the waiting thread woke up for it).
    struct TimedMessage
    {
        std::string text;
        std::chrono::steady_clock::time_point receivedAt;
    };

    /// As nextMessage, with the time the frame was received.
    std::optional<TimedMessage>
    nextTimedMessage(std::chrono::milliseconds timeout = defaultTimeout);

    /// Waits until the server closed the connection; true when it did.
    bool waitClosed(std::chrono::milliseconds timeout = defaultTimeout);

    /// Close code and reason the server sent (valid after waitClosed()).
    int closeCode() const;
    std::string closeReason() const;

    /// Closes from this side (normal closure) and waits for the end.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace vesk::test
