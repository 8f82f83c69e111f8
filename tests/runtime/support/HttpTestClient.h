// HttpTestClient: plain HTTP over real loop-back sockets, and the port helpers
// the runtime tests use to pick and occupy ports.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace vesk::test
{

struct HttpTestResponse
{
    bool received = false;
    int status = 0;
    std::map<std::string, std::string> headers; ///< names in lower case
    std::string body;

    std::string header(const std::string& lowerCaseName) const;
};

/// Sends rawRequest as is and reads the answer (headers, then the body up to
/// Content-Length or the end of the connection).
HttpTestResponse httpExchange(int port, const std::string& rawRequest,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

/// GET path with the given Host header ("127.0.0.1:PORT" when empty).
HttpTestResponse httpGet(int port, const std::string& path, const std::string& host = {});

/// A port that was free on 127.0.0.1 a moment ago (the system picked it).
int pickFreePort();

/// A port p such that p and p + 1 were both free a moment ago.
int pickFreePortPair();

/// Keeps a listening socket on 127.0.0.1:port (no address reuse) until destroyed.
class PortBlocker final
{
public:
    explicit PortBlocker(int port);
    ~PortBlocker();

    /// False when the port could not be taken (someone else holds it).
    bool holding() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace vesk::test
