// RuntimeLauncher: starts and stops the live-coding runtime for one plug-in
// instance. It reads the configuration, searches the port window on the
// loop-back address, logs every outcome and builds the address shown to the
// musician.
#pragma once

#include "RuntimeConfig.h"
#include "RuntimeHostApi.h"
#include "RuntimeLog.h"

#include <functional>
#include <memory>
#include <string>

namespace vesk
{

class RuntimeServer;

class RuntimeLauncher final
{
public:
    /// Makes one fresh, not yet started server per port attempt, for the
    /// configuration read at that start.
    using ServerFactory = std::function<std::unique_ptr<RuntimeServer>(const RuntimeConfig&)>;
    /// Makes the fresh host API each server owns (the plug-in passes one
    /// that drives its loops). Called on the launcher's thread.
    using HostApiFactory = std::function<std::unique_ptr<RuntimeHostApi>()>;

    /// A factory of servers serving the editor files built into this binary,
    /// each owning a new host API from makeHostApi (null or empty: the
    /// in-memory DefaultRuntimeHostApi). Any thread.
    static ServerFactory serverFactoryFor(HostApiFactory makeHostApi);

    /// serverFactoryFor() with the in-memory host API. Any thread.
    static ServerFactory defaultServerFactory();

    /// log receives every "[tamu] " line; environment is read now and at every
    /// start(). Message thread.
    explicit RuntimeLauncher(std::shared_ptr<RuntimeLogSink> log,
                             EnvironmentReader environment = processEnvironment(),
                             ServerFactory makeServer = defaultServerFactory());

    /// The same with servers from serverFactoryFor(makeHostApi): every port
    /// attempt gets a fresh host API. Message thread.
    RuntimeLauncher(std::shared_ptr<RuntimeLogSink> log, HostApiFactory makeHostApi,
                    EnvironmentReader environment = processEnvironment());

    /// Stops the runtime. Message thread.
    ~RuntimeLauncher();

    RuntimeLauncher(const RuntimeLauncher&) = delete;
    RuntimeLauncher& operator=(const RuntimeLauncher&) = delete;

    /// Does nothing while running. Otherwise re-reads the configuration,
    /// forces a loop-back host and tries base, base + 1, ... until a port
    /// binds or the window is exhausted; every failure is one log line and
    /// leaves the launcher idle (a later start() tries again). Message
    /// thread; blocks only for the binds; never throws.
    void start();

    /// Stops and destroys the server; afterwards not running, bound host
    /// empty, bound port 0. Message thread; waits for the runtime's threads
    /// (bounded, see RuntimeServer::stop()); never throws.
    void stop();

    /// "http://HOST:PORT/" while running (HOST is "127.0.0.1" when the bound
    /// host is empty or 0.0.0.0), otherwise "". Message thread.
    std::string webUrl() const;

    /// Message thread.
    bool isRunning() const noexcept { return running; }
    const std::string& boundHost() const noexcept { return host; }
    int boundPort() const noexcept { return port; }

    /// The configuration read by the constructor or the last start().
    const RuntimeConfig& config() const noexcept { return configuration; }

private:
    void log(const std::string& line) const;

    std::shared_ptr<RuntimeLogSink> logSink;
    EnvironmentReader environment;
    ServerFactory makeServer;
    RuntimeConfig configuration;
    std::unique_ptr<RuntimeServer> server;
    bool running = false;
    std::string host;
    int port = 0;
};

} // namespace vesk
