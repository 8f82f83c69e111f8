/*
 * Starts and stops one runtime server on a loop-back port. start re-reads the configuration,
 * forces the bind host to a loop-back name, then tries ports upward from the base. For each port
 * it builds a fresh server through the factory and keeps the first one that binds. Only an
 * address-in-use failure moves on to the next port; any other failure ends start with a log line.
 * stop, also run by the destructor, tears the server down and resets running, host and port, so
 * webUrl returns an empty string.
 */
#include "RuntimeLauncher.h"

#include "RuntimeServer.h"

#include <algorithm>
#include <exception>

namespace vesk
{

RuntimeLauncher::ServerFactory RuntimeLauncher::serverFactoryFor(HostApiFactory makeHostApi)
{
    return [makeHostApi = std::move(makeHostApi)](const RuntimeConfig& config)
    {
        // Each server built gets its own host API from makeHostApi. When no factory was given, the
        // server receives a null host API.
        return std::make_unique<RuntimeServer>(embeddedWebAssets(),
                                               makeHostApi ? makeHostApi() : nullptr,
                                               config.luaMemoryLimitBytes);
    };
}

RuntimeLauncher::ServerFactory RuntimeLauncher::defaultServerFactory()
{
    return serverFactoryFor(nullptr);
}

RuntimeLauncher::RuntimeLauncher(std::shared_ptr<RuntimeLogSink> log, EnvironmentReader env,
                                 ServerFactory factory)
    : logSink(std::move(log)), environment(std::move(env)), makeServer(std::move(factory)),
      configuration(readRuntimeConfig(environment))
{
}

RuntimeLauncher::RuntimeLauncher(std::shared_ptr<RuntimeLogSink> log, HostApiFactory makeHostApi,
                                 EnvironmentReader env)
    : RuntimeLauncher(std::move(log), std::move(env), serverFactoryFor(std::move(makeHostApi)))
{
}

RuntimeLauncher::~RuntimeLauncher()
{
    stop();
}

void RuntimeLauncher::log(const std::string& line) const
{
    if (logSink)
        logSink->logLine(line);
}

void RuntimeLauncher::start()
{
    // A second start while running does nothing; to move to another port, call stop first.
    if (running)
        return;

    try
    {
        configuration = readRuntimeConfig(environment);
        std::string bindHost = configuration.host;
        if (bindHost != "127.0.0.1" && bindHost != "localhost")
        {
            log("[tamu] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1");
            bindHost = "127.0.0.1";
        }

        // One past the highest port, so base 65535 leaves exactly one attempt.
        const int available = RuntimeConfig::maxPort + 1 - configuration.basePort;
        // For example, base 65500 with search count 32 gives available 36 and attempts 32. Base
        // 65530 gives available 6, so only ports 65530 to 65535 are tried.
        if (available <= 0)
        {
            log("[tamu] runtime failed to start: invalid base port range");
            return;
        }
        const int attempts = std::max(1, std::min(available, configuration.searchCount));

        for (int i = 0; i < attempts; ++i)
        {
            const int candidate = configuration.basePort + i;
            try
            {
                // A new server is built for every candidate port. A server that fails to start is
                // destroyed when attempt goes out of scope.
                std::unique_ptr<RuntimeServer> attempt = makeServer(configuration);
                attempt->start(bindHost, candidate);
                // The launcher's state changes only after start has returned, so a throwing start
                // leaves running false and server unchanged.
                server = std::move(attempt);
                running = true;
                host = bindHost;
                port = candidate;
                log("[tamu] runtime listening on ws://" + host + ":" + std::to_string(port));
                return;
            }
            catch (const RuntimeStartError& e)
            {
                // Only a busy port moves the search to the next candidate; any other start error
                // ends the search.
                if (e.addressInUse())
                    continue;
                log(std::string("[tamu] runtime failed to start: ") + e.what());
                return;
            }
            catch (const std::exception& e)
            {
                log(std::string("[tamu] runtime failed to start: ") + e.what());
                return;
            }
            catch (...)
            {
                log("[tamu] runtime failed to start: unknown exception");
                return;
            }
        }
        // This is reached only when every candidate port reported address-in-use.
        log("[tamu] runtime failed to start: no available port in search window (base=" +
            std::to_string(configuration.basePort) + ", attempts=" + std::to_string(attempts) +
            ")");
    }
    catch (...)
    {
        // Out of memory while configuring or logging: the plug-in works on
        // without its runtime.
    }
}

void RuntimeLauncher::stop()
{
    try
    {
        // Errors from stop are logged, but the reset below still runs, so a failing stop never
        // leaves the launcher marked as running.
        if (server)
            server->stop();
    }
    catch (const std::exception& e)
    {
        log(std::string("[tamu] runtime stop error: ") + e.what());
    }
    catch (...)
    {
        log("[tamu] runtime stop error: unknown exception");
    }
    server.reset();
    running = false;
    host.clear();
    port = 0;
}

std::string RuntimeLauncher::webUrl() const
{
    if (!running || port <= 0)
        return {};
    const std::string shown = host.empty() || host == "0.0.0.0" ? "127.0.0.1" : host;
    return "http://" + shown + ":" + std::to_string(port) + "/";
}

} // namespace vesk
