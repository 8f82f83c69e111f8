// Built as C++17 in its own library: the WebSocket library's headers do not
// compile as C++20.
#include "RuntimeServer.h"

#include "LuaRuntime.h"
#include "ModulePin.h"
#include "RuntimeAccess.h"
#include "RuntimeProtocol.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vesk
{
namespace
{

using Endpoint = websocketpp::server<websocketpp::config::asio>;
using Connection = websocketpp::connection_hdl;

/// A function of this library, to name it when it must stay loaded.
void workerModuleAnchor() {}

bool isAddressInUse(const std::error_code& code)
{
    // asio reports socket errors in its own category, which does not map to
    // the generic condition, so both are checked.
    return code == std::errc::address_in_use || code == asio::error::address_in_use ||
           code.value() == RuntimeStartError::windowsAddressInUse;
}

bool sameConnection(const Connection& a, const Connection& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

struct RuntimeCommand
{
    Connection connection;
    std::string text;
    // A stop arrived while this command waited: a run is answered as
    // stopped instead of running.
    bool stopped = false;
};

} // namespace

RuntimeStartError::RuntimeStartError(const std::error_code& code, const std::string& stage)
    : std::runtime_error("runtime start failed during " + stage + ": " + code.message()),
      inUse(isAddressInUse(code))
{
}

struct RuntimeServer::Impl
{
    Impl(AssetTable table, std::unique_ptr<RuntimeHostApi> hostApi, std::size_t memoryLimit)
        : assets(table), lua(std::move(hostApi), memoryLimit)
    {
    }

    void installHandlers();
    bool validateHandshake(Connection connection);
    void serveHttp(Connection connection);
    void onOpen(Connection connection);
    void onClose(Connection connection);
    void onMessage(Connection connection, const Endpoint::message_ptr& message);
    void send(const Connection& connection, const nlohmann::json& message);
    void broadcast(const nlohmann::json& message);
    void writeFrame(const Connection& connection, const std::string& text);
    void runPostedWrites(std::uint64_t postedBefore);
    void requestStop(const Connection& connection, const std::string& requestId);
    void workerLoop();
    void closeAllConnections();

    const AssetTable assets;
    LuaRuntime lua;
    Endpoint endpoint;
    std::atomic<bool> running{false};
    std::atomic<int> boundPort{0};
    bool started = false;

    std::mutex connectionMutex;
    std::condition_variable connectionsChanged;
    std::vector<Connection> connections;

    std::mutex commandMutex;
    std::condition_variable commandReady;
    std::deque<RuntimeCommand> commands;
    bool stopPending = false; // guarded by commandMutex

    std::atomic<std::uint64_t> postedWrites{0}; // frames handed to a strand so far
    // Held while the worker runs socket work; stop() takes it once after
    // clearing `running`, so the shutdown it then posts (acceptor, closing
    // handshakes) never runs on the worker, only on the network thread.
    std::mutex workerPollMutex;

    std::thread networkThread;
    std::thread workerThread;
    std::mutex workerMutex;
    std::condition_variable workerEnded;
    bool workerDone = false; // guarded by workerMutex
};

void RuntimeServer::Impl::installHandlers()
{
    endpoint.set_validate_handler([this](Connection c) { return validateHandshake(c); });
    endpoint.set_http_handler([this](Connection c) { serveHttp(c); });
    endpoint.set_open_handler([this](Connection c) { onOpen(c); });
    // Console lines and ticks are small frames that must leave at once: with
    // Nagle's algorithm on, the first few wait for the peer's delayed
    // acknowledgement (30-40 ms on Linux loop-back).
    endpoint.set_tcp_post_init_handler(
        [this](Connection c)
        {
            std::error_code ec;
            const Endpoint::connection_ptr con = endpoint.get_con_from_hdl(c, ec);
            if (ec)
                return;
            asio::error_code optionError;
            con->get_raw_socket().set_option(asio::ip::tcp::no_delay(true), optionError);
        });
    endpoint.set_close_handler([this](Connection c) { onClose(c); });
    endpoint.set_message_handler([this](Connection c, Endpoint::message_ptr message)
                                 { onMessage(c, message); });
}

bool RuntimeServer::Impl::validateHandshake(Connection connection)
{
    std::error_code ec;
    const Endpoint::connection_ptr con = endpoint.get_con_from_hdl(connection, ec);
    if (ec)
        return false;

    const auto& headers = con->get_request().get_headers();
    const auto origin = headers.find("Origin");
    const int port = boundPort.load();
    if (isAllowedHost(con->get_request_header("Host"), port) &&
        isAllowedOrigin(origin != headers.end(), origin != headers.end() ? origin->second : "",
                        port))
        return true;

    con->set_status(websocketpp::http::status_code::forbidden);
    con->replace_header("Content-Type", WebAssetRules::plainText);
    con->set_body(RuntimeAccess::forbiddenBody);
    return false;
}

namespace
{

// The answer's body; a HEAD request gets the same headers (Content-Length
// included) and no body.
void setHttpBody(const Endpoint::connection_ptr& con, std::string body)
{
    if (con->get_request().get_method() != "HEAD")
    {
        con->set_body(std::move(body));
        return;
    }
    con->set_body(std::string());
    con->replace_header("Content-Length", std::to_string(body.size()));
}

} // namespace

void RuntimeServer::Impl::serveHttp(Connection connection)
{
    std::error_code ec;
    const Endpoint::connection_ptr con = endpoint.get_con_from_hdl(connection, ec);
    if (ec)
        return;

    if (!isAllowedHost(con->get_request_header("Host"), boundPort.load()))
    {
        con->set_status(websocketpp::http::status_code::forbidden);
        con->replace_header("Content-Type", WebAssetRules::plainText);
        setHttpBody(con, RuntimeAccess::forbiddenBody);
        return;
    }

    const HttpAnswer answer = answerAssetRequest(assets, con->get_resource());
    con->set_status(static_cast<websocketpp::http::status_code::value>(answer.status));
    con->replace_header("Content-Type", answer.contentType);
    if (!answer.cacheControl.empty())
        con->replace_header("Cache-Control", answer.cacheControl);
    setHttpBody(con, std::string(answer.body, answer.bodySize));
}

void RuntimeServer::Impl::onOpen(Connection connection)
{
    const std::lock_guard<std::mutex> lock(connectionMutex);
    connections.push_back(connection);
}

void RuntimeServer::Impl::onClose(Connection connection)
{
    {
        const std::lock_guard<std::mutex> lock(connectionMutex);
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [&](const Connection& c)
                                         { return sameConnection(c, connection); }),
                          connections.end());
    }
    connectionsChanged.notify_all();
}

void RuntimeServer::Impl::onMessage(Connection connection, const Endpoint::message_ptr& message)
{
    if (message->get_opcode() != websocketpp::frame::opcode::text)
    {
        send(connection, makeBinaryFrameError());
        return;
    }
    const std::string& payload = message->get_payload();
    // A stop is answered here, at once: the worker may be busy with the very
    // script the musician wants to stop.
    if (const std::optional<std::string> stopId = stopRequestId(payload))
    {
        requestStop(connection, *stopId);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(commandMutex);
        commands.push_back(RuntimeCommand{connection, payload});
    }
    commandReady.notify_one();
}

void RuntimeServer::Impl::requestStop(const Connection& connection, const std::string& requestId)
{
    {
        const std::lock_guard<std::mutex> lock(commandMutex);
        lua.requestStop();
        stopPending = true;
        for (RuntimeCommand& waiting : commands)
            waiting.stopped = true;
    }
    commandReady.notify_one();
    send(connection, makeStopAck(requestId));
}

void RuntimeServer::Impl::writeFrame(const Connection& connection, const std::string& text)
{
    std::error_code ec;
    const Endpoint::connection_ptr con = endpoint.get_con_from_hdl(connection, ec);
    // A connection that went away meanwhile is skipped.
    if (ec || con->get_state() != websocketpp::session::state::open)
        return;
    if (con->get_buffered_amount() + text.size() > maxQueuedBytesPerClient)
    {
        con->close(websocketpp::close::status::policy_violation, slowClientReason, ec);
        return;
    }
    ec = con->send(text, websocketpp::frame::opcode::text);
}

void RuntimeServer::Impl::send(const Connection& connection, const nlohmann::json& message)
{
    std::string text = serializeRuntimeMessage(message);
    std::error_code ec;
    const Endpoint::connection_ptr con = endpoint.get_con_from_hdl(connection, ec);
    if (ec)
        return; // gone already
    // Through the connection's own strand, like every handler the socket
    // library runs for it: the write never overlaps the connection's other
    // work, whichever thread runs it (the network thread, or the worker in
    // runPostedWrites), and frames leave in the order they were sent.
    con->get_strand()->post([this, connection, text = std::move(text)]()
                            { writeFrame(connection, text); });
    postedWrites.fetch_add(1, std::memory_order_relaxed);
}

void RuntimeServer::Impl::runPostedWrites(std::uint64_t postedBefore)
{
    // The frames the worker just sent would otherwise wait for the network
    // thread to wake up, which on a busy machine is the longest part of a
    // console line's way to the client (p99 2-9 ms measured under load
    // against 0.03 ms at the median). The worker runs the ready handlers
    // itself instead; the socket library supports several threads running
    // its I/O context, and each connection's strand keeps its work in order.
    // Writes are asynchronous: nothing here waits for the client.
    if (postedWrites.load(std::memory_order_relaxed) == postedBefore)
        return;
    const std::lock_guard<std::mutex> lock(workerPollMutex);
    if (!running.load())
        return;
    std::error_code ignored;
    endpoint.get_io_service().poll(ignored);
}

void RuntimeServer::Impl::broadcast(const nlohmann::json& message)
{
    std::vector<Connection> targets;
    {
        const std::lock_guard<std::mutex> lock(connectionMutex);
        targets = connections;
    }
    for (const Connection& connection : targets)
        send(connection, message);
}

void RuntimeServer::Impl::workerLoop()
{
    using std::chrono::milliseconds;
    while (running.load())
    {
        std::optional<RuntimeCommand> command;
        bool stopNow = false;
        {
            std::unique_lock<std::mutex> lock(commandMutex);
            // A clock wake or metro tick due sooner than the wait ends it,
            // as it ends the pause below: neither holds a callback back.
            if (commands.empty() && !stopPending)
                commandReady.wait_for(
                    lock, lua.timeUntilNextWake(milliseconds(workerWaitMs)),
                    [this] { return !commands.empty() || stopPending || !running.load(); });
            if (!running.load())
                break;
            // No chunk runs here: the stop has interrupted what it had to.
            // Commands that arrive after it run normally.
            if (stopPending)
            {
                stopPending = false;
                stopNow = true;
            }
            else if (!commands.empty())
            {
                command = std::move(commands.front());
                commands.pop_front();
            }
        }
        if (stopNow)
        {
            lua.finishStop();
            continue;
        }

        const std::uint64_t postedBefore = postedWrites.load(std::memory_order_relaxed);
        try
        {
            if (command)
            {
                const Connection sender = command->connection;
                handleRuntimeMessage(
                    command->text, lua,
                    [this, &sender](const nlohmann::json& reply) { send(sender, reply); },
                    command->stopped ? RunMode::answerStopped : RunMode::run);
            }
            // Callbacks that fall due during a stop would only fail with it.
            if (!lua.interruptRequested())
                lua.step();
            runPostedWrites(postedBefore);
        }
        catch (...)
        {
            // Only running out of memory gets here; the worker must outlive
            // it, or every later message would go unanswered.
        }

        // The pause paces the scheduler steps; a message that arrives during
        // it ends the pause, so a reply never waits out a sleep. A wake or
        // tick that falls due inside it ends it too: a fixed pause made about
        // a third of a 10 ms metro's ticks up to a whole pause late. Only
        // what is due already (a clock.sleep(0) loop, a metro behind its
        // period) waits the full pause, so such scripts still step about
        // once a millisecond instead of spinning.
        const std::chrono::nanoseconds pause = milliseconds(workerPauseMs);
        const std::chrono::nanoseconds untilWake = lua.timeUntilNextWake(pause);
        std::unique_lock<std::mutex> lock(commandMutex);
        commandReady.wait_for(lock, untilWake.count() > 0 ? untilWake : pause,
                              [this] { return !running.load() || !commands.empty(); });
    }
}

void RuntimeServer::Impl::closeAllConnections()
{
    std::vector<Connection> targets;
    {
        const std::lock_guard<std::mutex> lock(connectionMutex);
        targets = connections;
    }
    for (const Connection& connection : targets)
    {
        std::error_code ec;
        endpoint.close(connection, websocketpp::close::status::going_away, "shutdown", ec);
    }
}

RuntimeServer::RuntimeServer(AssetTable assets, std::unique_ptr<RuntimeHostApi> hostApi,
                             std::size_t luaMemoryLimitBytes)
    : impl(std::make_shared<Impl>(assets, std::move(hostApi), luaMemoryLimitBytes))
{
}

RuntimeServer::~RuntimeServer()
{
    stop();
}

void RuntimeServer::start(const std::string& host, int port)
{
    if (impl->running.load())
        return;
    if (host != "127.0.0.1" && host != "localhost")
        throw std::runtime_error("runtime must bind on loopback only");
    if (port < 1 || port > maxPort)
        throw std::runtime_error("runtime port out of range: " + std::to_string(port));
    if (impl->started)
        throw std::logic_error("a runtime server starts only once; create a new one");
    impl->started = true;
    impl->running.store(true);
    impl->boundPort.store(port);

    Impl* self = impl.get();
    impl->lua.setConsoleSink([self](const std::string& stream, const std::string& text)
                             { self->broadcast(makeConsoleMessage(stream, text, unixTimeMs())); });
    impl->lua.setErrorSink([self](const std::string& message)
                           { self->broadcast(makeBroadcastError(message)); });

    Endpoint& endpoint = impl->endpoint;
    endpoint.clear_access_channels(websocketpp::log::alevel::all);
    endpoint.clear_error_channels(websocketpp::log::elevel::all);
    std::error_code ec;
    endpoint.init_asio(ec);
    if (ec)
    {
        impl->running.store(false);
        throw RuntimeStartError(ec, "listen");
    }
    endpoint.set_close_handshake_timeout(shutdownGraceMs);
#ifndef _WIN32
    // Lets a restarted runtime take its port back while the previous run's
    // sockets sit in TIME_WAIT, so an open editor tab reconnects to the same
    // address. A port held by a live listener still fails with "in use".
    // Not on Windows: there the option lets two listeners share a port.
    endpoint.set_reuse_addr(true);
#endif
    impl->installHandlers();

    const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(),
                                          static_cast<unsigned short>(port));
    endpoint.listen(address, ec);
    if (ec)
    {
        impl->running.store(false);
        throw RuntimeStartError(ec, "listen");
    }
    endpoint.start_accept(ec);
    if (ec)
    {
        impl->running.store(false);
        std::error_code ignored;
        endpoint.stop_listening(ignored);
        throw RuntimeStartError(ec, "start_accept");
    }

    impl->networkThread = std::thread([self] { self->endpoint.run(); });
    impl->workerThread = std::thread(
        [shared = impl]
        {
            shared->workerLoop();
            {
                const std::lock_guard<std::mutex> lock(shared->workerMutex);
                shared->workerDone = true;
            }
            shared->workerEnded.notify_all();
        });
}

void RuntimeServer::stop()
{
    if (!impl->running.exchange(false))
        return;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(stopDeadlineMs);
    impl->lua.requestInterrupt();
    // The worker may be waiting for this very thread inside a host call;
    // cancelling it lets the worker reach the join below.
    impl->lua.hostApi().cancelPendingCalls();
    {
        const std::lock_guard<std::mutex> lock(impl->commandMutex);
    }
    impl->commandReady.notify_all();

    // The acceptor and the connections belong to the network thread: once
    // the worker is out of its socket work it never enters it again.
    {
        const std::lock_guard<std::mutex> lock(impl->workerPollMutex);
    }
    Impl* self = impl.get();
    asio::post(impl->endpoint.get_io_service(),
               [self]
               {
                   std::error_code ignored;
                   self->endpoint.stop_listening(ignored);
                   self->closeAllConnections();
               });
    {
        std::unique_lock<std::mutex> lock(impl->connectionMutex);
        impl->connectionsChanged.wait_for(lock, std::chrono::milliseconds(shutdownGraceMs),
                                          [self] { return self->connections.empty(); });
        impl->connections.clear();
    }

    impl->endpoint.stop();
    if (impl->networkThread.joinable())
        impl->networkThread.join();
    if (impl->workerThread.joinable())
    {
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(impl->workerMutex);
            ended =
                impl->workerEnded.wait_until(lock, deadline, [self] { return self->workerDone; });
        }
        // A script blocked where no interrupt reaches (a read from a pipe, a
        // finalizer that loops) must not hang the host: the worker keeps its
        // share of the state and ends whenever the call returns. Its host
        // calls are refused from now on (the stop cancelled them), and the
        // library its code lives in stays loaded until the process ends, so
        // a host that unloads the plug-in meanwhile cannot pull that code
        // from under it.
        if (ended)
        {
            impl->workerThread.join();
        }
        else
        {
            pinModuleContaining(reinterpret_cast<const void*>(&workerModuleAnchor));
            impl->workerThread.detach();
        }
    }
}

bool RuntimeServer::isRunning() const noexcept
{
    return impl->running.load();
}

int RuntimeServer::port() const noexcept
{
    return impl->boundPort.load();
}

void RuntimeServer::broadcast(const nlohmann::json& message)
{
    impl->broadcast(message);
}

} // namespace vesk
