// RuntimeAccess: which requests the loop-back server accepts. Any web page the
// musician opens could otherwise reach the runtime (browsers allow
// cross-origin WebSockets, and DNS rebinding lets a foreign page read
// loop-back HTTP) and run Lua with os.execute on their machine. Only the
// server's own address passes.
#pragma once

#include <string>

namespace vesk
{

struct RuntimeAccess
{
    static constexpr const char* forbiddenBody = "forbidden";
};

/// True when a Host header names this server: exactly "127.0.0.1:PORT" or
/// "localhost:PORT" for the bound port. Any thread.
bool isAllowedHost(const std::string& hostHeader, int port);

/// True when a WebSocket handshake may proceed: no Origin header at all
/// (a native client), or exactly "http://127.0.0.1:PORT" or
/// "http://localhost:PORT" (the embedded editor). Any thread.
bool isAllowedOrigin(bool originPresent, const std::string& origin, int port);

} // namespace vesk
