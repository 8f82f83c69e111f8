// RuntimeServer: the loop-back HTTP + WebSocket server of the live-coding
// runtime. It owns the network thread (sockets, HTTP, WebSocket handlers),
// the worker thread (the only thread that runs Lua), the command queue, the
// connection list and the Lua VM. The socket library stays inside the .cpp.
// The worker also runs the socket work that is ready right after it sent
// frames (its own writes first of all), so a console line leaves without
// waiting for the network thread to be scheduled; each connection's strand
// keeps that work in order and never runs it on two threads at once.
#pragma once

#include "RuntimeConfig.h"
#include "RuntimeHostApi.h"
#include "WebAssets.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vesk
{

/// Binding or accepting failed. Its text is
/// "runtime start failed during " + stage + ": " + the code's message.
class RuntimeStartError final : public std::runtime_error
{
public:
    /// Windows reports a taken port with WSAEADDRINUSE, not the generic code.
    static constexpr int windowsAddressInUse = 10048;

    /// stage is "listen" or "start_accept". Any thread.
    RuntimeStartError(const std::error_code& code, const std::string& stage);

    /// True when the port is taken (try the next one). Any thread.
    bool addressInUse() const noexcept { return inUse; }

private:
    bool inUse = false;
};

class RuntimeServer final
{
public:
    /// A client that has not answered our close frame within this time is
    /// cut off: stop() runs on the message thread and must not stall the UI.
    static constexpr long shutdownGraceMs = 500;

    /// stop() returns within this time whatever a script does: a worker that
    /// has not ended by then (a script blocked in a system call that no
    /// interrupt reaches) is left to end on its own, with the runtime's
    /// state, and can no longer reach the host (its host calls are
    /// cancelled).
    static constexpr long stopDeadlineMs = 900;

    /// Most bytes of messages waiting to be written to one client. A client
    /// that falls this far behind (it does not read) is closed with code
    /// 1008 and slowClientReason instead of growing the process without end.
    static constexpr std::size_t maxQueuedBytesPerClient = std::size_t{4} << 20;
    static constexpr const char* slowClientReason =
        "client is not reading: more than 4 MiB of messages waiting";

    /// The worker waits at most workerWaitMs for a command before it runs a
    /// scheduler step, then pauses up to workerPauseMs before the next pass.
    /// Both waits end early for a new command and at the next clock wake or
    /// metro tick; the pause runs in full only when something is due already.
    /// Each pass handles at most one message and runs one scheduler step, so
    /// scripts are stepped about every millisecond, callbacks run when due,
    /// and a reply never waits out a pause.
    static constexpr int workerWaitMs = 2;
    static constexpr int workerPauseMs = 1;

    /// Creates the command queue, the connection list and a fresh Lua VM
    /// whose `o` table drives hostApi (owned for the server's life; null: an
    /// in-memory DefaultRuntimeHostApi). assets is the table HTTP requests
    /// are served from (static storage). The VM holds at most
    /// luaMemoryLimitBytes. Any thread. Throws std::runtime_error when the VM
    /// cannot be built.
    explicit RuntimeServer(
        AssetTable assets, std::unique_ptr<RuntimeHostApi> hostApi = nullptr,
        std::size_t luaMemoryLimitBytes = RuntimeConfig::defaultLuaMemoryLimitBytes);

    /// Stops the server if it still runs (see stop()).
    ~RuntimeServer();

    RuntimeServer(const RuntimeServer&) = delete;
    RuntimeServer& operator=(const RuntimeServer&) = delete;

    static constexpr int maxPort = 65535;

    /// Binds 127.0.0.1:port (port 1..65535; also for host "localhost") and
    /// starts the network and worker threads. Returns at once while running.
    /// Throws std::runtime_error("runtime must bind on loopback only") for any
    /// other host, std::runtime_error for a port out of range, and
    /// RuntimeStartError when binding or accepting fails. A server
    /// starts at most once. Message thread (or a test's thread); blocks
    /// only for the bind.
    void start(const std::string& host, int port);

    /// Stops listening, closes every connection with code 1001 "shutdown"
    /// (waiting at most shutdownGraceMs for the closing handshakes), ends a
    /// running script, cancels a host call the script waits in (it returns
    /// nil, "runtime is stopping: ..." instead of waiting for this thread),
    /// and joins both threads; returns within stopDeadlineMs (see there).
    /// Does nothing when not running.
    /// Message thread; never call it from the worker or network thread.
    void stop();

    /// True between a successful start() and stop(). Any thread.
    bool isRunning() const noexcept;

    /// The port bound by start(); 0 before. Any thread.
    int port() const noexcept;

    /// Sends message (compact, keys sorted) to every open connection; each
    /// frame is written on the connection's strand by the network thread, or
    /// by the worker when it sent it. Any thread; locks the connection list
    /// briefly, never waits for a client.
    void broadcast(const nlohmann::json& message);

private:
    struct Impl;
    // Shared with the worker thread, which keeps it alive when stop() has to
    // leave it behind.
    std::shared_ptr<Impl> impl;
};

} // namespace vesk
