/*
 * Sends raw HTTP/1.1 over loop-back sockets with asio and reserves ports for the runtime tests.
 * httpExchange runs one chain of connect, write and repeated reads on a private io_context in the
 * calling thread. It feeds every chunk to parse until the answer is complete, the peer ends the
 * stream, or the deadline passes; httpGet only builds the request text for it. pickFreePort lets
 * the system choose a port and releases it at once, while PortBlocker keeps a listening acceptor
 * on one port for its lifetime, which pickFreePortPair uses to test two neighbours together.
 */
#include "HttpTestClient.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

namespace vesk::test
{

std::string HttpTestResponse::header(const std::string& lowerCaseName) const
{
    // The lookup is exact, so callers must pass the lower-case name that parse stored; a missing
    // header gives an empty string, the same as an empty value.
    const auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string() : it->second;
}

namespace
{

std::string lowerCase(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7f, which are
    // negative as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // Strips spaces, tabs and carriage returns at both ends, and an all-blank text gives an empty
    // string; for " text/html " first is 1 and the last kept index is 9, so the length is 9 - 1 +
    // 1 = 9.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Parses what arrived; true when the answer is complete.
bool parse(const std::string& data, bool ended, HttpTestResponse& response)
{
    // Nothing is parsed until the blank line ending the headers has arrived; every call re-parses
    // all data from the start, which is why response is reset first.
    const auto headerEnd = data.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return false;
    response = HttpTestResponse{};
    response.received = true;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < headerEnd)
    {
        // The last header line ends at headerEnd itself, whose CRLF is the first half of the blank
        // line, so lineStart passes headerEnd there and the loop stops.
        const auto lineEnd = data.find("\r\n", lineStart);
        const std::string line = data.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first)
        {
            first = false;
            // The status follows the first space of the status line: "HTTP/1.1 404 Not Found"
            // gives 404, since atoi stops at the next space; a line without a space leaves status
            // 0.
            const auto space = line.find(' ');
            if (space != std::string::npos)
                response.status = std::atoi(line.c_str() + space + 1);
            continue;
        }
        const auto colon = line.find(':');
        // Lines without a colon are skipped, and a repeated header name keeps only its last value.
        if (colon != std::string::npos)
            response.headers[lowerCase(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    // The body holds everything after the blank line so far, which may still be partial.
    response.body = data.substr(headerEnd + 4);
    if (response.status == 101)
        return true; // an accepted upgrade has no body and stays open
    const std::string length = response.header("content-length");
    // With Content-Length the answer is complete once at least that many body bytes arrived; any
    // extra bytes stay in body.
    if (!length.empty())
        return response.body.size() >= static_cast<std::size_t>(std::stoul(length));
    // Without Content-Length the body ends only when the connection ends, which the caller reports
    // through ended.
    return ended;
}

} // namespace

HttpTestResponse httpExchange(int port, const std::string& rawRequest,
                              std::chrono::milliseconds timeout)
{
    // The exchange owns its io_context and runs it only in the loop below, so the handlers run on
    // this thread.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::string data;
    HttpTestResponse response;
    bool done = false;
    std::array<char, 16384> buffer{};

    // readMore re-arms itself after each chunk that does not finish the answer; a read error,
    // including the peer's end of stream, reaches parse as ended, which makes a body without
    // Content-Length final.
    std::function<void()> readMore = [&]
    {
        socket.async_read_some(asio::buffer(buffer),
                               [&](const std::error_code& ec, std::size_t count)
                               {
                                   data.append(buffer.data(), count);
                                   if (parse(data, static_cast<bool>(ec), response) || ec)
                                   {
                                       done = true;
                                       return;
                                   }
                                   readMore();
                               });
    };

    const asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(),
                                         static_cast<unsigned short>(port));
    // Any failure in the connect, write and read chain sets done and returns response as parsed so
    // far, so received stays false when no header block arrived.
    socket.async_connect(server,
                         [&](const std::error_code& ec)
                         {
                             if (ec)
                             {
                                 done = true;
                                 return;
                             }
                             asio::async_write(socket, asio::buffer(rawRequest),
                                               [&](const std::error_code& writeError, std::size_t)
                                               {
                                                   if (writeError)
                                                       done = true;
                                                   else
                                                       readMore();
                                               });
                         });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline)
    {
        // run_one_until returns 0 when the deadline passed or no work is left, which ends the loop
        // even if done was never set.
        if (io.run_one_until(deadline) == 0)
            break;
    }
    std::error_code ignored;
    // Closing cancels a read that may still be pending before the io_context is destroyed; close
    // errors are ignored.
    socket.close(ignored);
    return response;
}

HttpTestResponse httpGet(int port, const std::string& path, const std::string& host)
{
    // Connection: close lets an answer without Content-Length end when the server closes.
    const std::string hostHeader = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    return httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader +
                                  "\r\nConnection: close\r\n\r\n");
}

int pickFreePort()
{
    asio::io_context io;
    // Binding port 0 makes the system pick; the acceptor closes on return, so anyone may take the
    // port before the caller binds it.
    asio::ip::tcp::acceptor acceptor(io,
                                     asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

int pickFreePortPair()
{
    // Bounded: the system hands out ports from a wide range, so two
    // neighbours are free almost every time.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const int port = pickFreePort();
        // 65535 has no neighbour, so that pick is skipped.
        if (port >= 65535)
            continue;
        // Both blockers release their ports when the iteration ends, including the one that
        // returns, so the pair was only free together a moment ago.
        PortBlocker first(port);
        PortBlocker second(port + 1);
        if (first.holding() && second.holding())
            return port;
    }
    return 0;
}

// io is declared before acceptor because the acceptor is built from it in member order.
struct PortBlocker::Impl
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    bool holding = false;
};

// Each step runs only after the previous one succeeded, and any failure leaves holding false; no
// address-reuse option is set, so a port held elsewhere makes bind fail.
PortBlocker::PortBlocker(int port) : impl(std::make_unique<Impl>())
{
    std::error_code ec;
    const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(),
                                          static_cast<unsigned short>(port));
    impl->acceptor.open(address.protocol(), ec);
    if (!ec)
        impl->acceptor.bind(address, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    impl->holding = !ec;
}

PortBlocker::~PortBlocker() = default;

bool PortBlocker::holding() const
{
    return impl->holding;
}

} // namespace vesk::test
