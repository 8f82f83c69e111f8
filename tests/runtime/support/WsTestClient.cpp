/*
 * Wraps a websocketpp client whose asio loop runs on a private thread for the client's whole life.
 * The handlers set in the constructor run on that thread and record open, failure, close and each
 * message into Impl under one mutex, then notify one condition variable. connect, nextTimedMessage
 * and waitClosed block on that variable until their condition holds or the time-out passes. Sends
 * go straight through the library on the connection that connect stored, so connect must come
 * before any send.
 */
#include "WsTestClient.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vesk::test
{

using Client = websocketpp::client<websocketpp::config::asio_client>;

// State shared by the network thread and callers; every field after the mutex is read and written
// only while it is held.
struct WsTestClient::Impl
{
    Client client;
    std::thread thread;
    Client::connection_ptr connection;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WsTestClient::TimedMessage> messages;
    bool opened = false;
    bool failed = false;
    bool closed = false;
    int status = 0;
    int code = 0;
    std::string reason;
};

WsTestClient::WsTestClient() : impl(std::make_unique<Impl>())
{
    Client& client = impl->client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    // start_perpetual keeps run() from returning while no connection exists, so the thread started
    // below waits for a later connect.
    client.start_perpetual();
    // The handlers capture the raw Impl pointer, which stays valid because the destructor joins
    // the thread before impl is freed.
    Impl* self = impl.get();
    client.set_open_handler(
        [self](websocketpp::connection_hdl)
        {
            const std::lock_guard<std::mutex> lock(self->mutex);
            self->opened = true;
            // The handler reads the stored connection, which is why connect stores it before
            // starting the handshake.
            self->status = static_cast<int>(self->connection->get_response().get_status_code());
            self->changed.notify_all();
        });
    client.set_fail_handler(
        [self](websocketpp::connection_hdl)
        {
            const std::lock_guard<std::mutex> lock(self->mutex);
            self->failed = true;
            self->status = static_cast<int>(self->connection->get_response().get_status_code());
            self->changed.notify_all();
        });
    client.set_close_handler(
        [self](websocketpp::connection_hdl)
        {
            const std::lock_guard<std::mutex> lock(self->mutex);
            self->closed = true;
            self->code = self->connection->get_remote_close_code();
            self->reason = self->connection->get_remote_close_reason();
            self->changed.notify_all();
        });
    client.set_message_handler(
        [self](websocketpp::connection_hdl, Client::message_ptr message)
        {
            const std::lock_guard<std::mutex> lock(self->mutex);
            // The time stamp is taken on the network thread as the frame arrives, before any
            // waiter wakes.
            self->messages.push_back({message->get_payload(), std::chrono::steady_clock::now()});
            self->changed.notify_all();
        });
    impl->thread = std::thread([self] { self->client.run(); });
}

WsTestClient::~WsTestClient()
{
    // Closes first so the server sees a normal closure, then lets run() return and joins the
    // thread.
    close();
    impl->client.stop_perpetual();
    impl->client.stop();
    if (impl->thread.joinable())
        impl->thread.join();
}

bool WsTestClient::connect(int port, const std::string& origin, std::chrono::milliseconds timeout)
{
    std::error_code ec;
    Client::connection_ptr connection =
        impl->client.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
    if (ec)
        return false;
    if (!origin.empty())
        connection->append_header("Origin", origin);
    {
        const std::lock_guard<std::mutex> lock(impl->mutex);
        impl->connection = connection;
    }
    impl->client.connect(connection);

    std::unique_lock<std::mutex> lock(impl->mutex);
    // Waits for either outcome; on a time-out both flags are false, so connect returns false while
    // the handshake may still be going on.
    impl->changed.wait_for(lock, timeout, [this] { return impl->opened || impl->failed; });
    return impl->opened;
}

int WsTestClient::handshakeStatus() const
{
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->status;
}

void WsTestClient::send(const std::string& text)
{
    std::error_code ec;
    impl->client.send(impl->connection, text, websocketpp::frame::opcode::text, ec);
}

void WsTestClient::sendBinary(const std::string& bytes)
{
    std::error_code ec;
    impl->client.send(impl->connection, bytes, websocketpp::frame::opcode::binary, ec);
}

std::optional<std::string> WsTestClient::nextMessage(std::chrono::milliseconds timeout)
{
    std::optional<TimedMessage> message = nextTimedMessage(timeout);
    if (!message)
        return std::nullopt;
    return std::move(message->text);
}

std::optional<WsTestClient::TimedMessage>
WsTestClient::nextTimedMessage(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(impl->mutex);
    // wait_for with a predicate returns false only when the time-out passed with the queue still
    // empty; frames leave oldest first.
    if (!impl->changed.wait_for(lock, timeout, [this] { return !impl->messages.empty(); }))
        return std::nullopt;
    TimedMessage message = std::move(impl->messages.front());
    impl->messages.pop_front();
    return message;
}

bool WsTestClient::waitClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(impl->mutex);
    return impl->changed.wait_for(lock, timeout, [this] { return impl->closed; });
}

int WsTestClient::closeCode() const
{
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->code;
}

std::string WsTestClient::closeReason() const
{
    const std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->reason;
}

void WsTestClient::close()
{
    bool open = false;
    {
        const std::lock_guard<std::mutex> lock(impl->mutex);
        // Only a connection that opened and has not closed is closed, so a second call, or one
        // before connect, does nothing.
        open = impl->opened && !impl->closed;
    }
    if (!open)
        return;
    std::error_code ec;
    impl->client.close(impl->connection, websocketpp::close::status::normal, "", ec);
    // Waits up to two seconds for the closing handshake and ignores whether it finished.
    if (!ec)
        waitClosed(std::chrono::milliseconds(2000));
}

} // namespace vesk::test
