// A plug-in stand-in for the unload test: a shared library holding its own
// copy of the runtime server, loaded and unloaded with dlopen/dlclose the
// way a host loads and unloads a bundle. Built without GNU unique symbols,
// which would otherwise keep any C++ library from ever unloading.
#include "RuntimeServer.h"

#include <memory>

namespace
{
std::unique_ptr<vesk::RuntimeServer> server;
} // namespace

extern "C"
{

/// Starts a runtime on loop-back `port`; the port, or -1.
__attribute__((visibility("default"))) int vesk_probe_start(int port)
{
    try
    {
        server = std::make_unique<vesk::RuntimeServer>(vesk::AssetTable{});
        server->start("127.0.0.1", port);
        return server->port();
    }
    catch (...)
    {
        server.reset();
        return -1;
    }
}

/// Stops the runtime as a closing plug-in does, and forgets it.
__attribute__((visibility("default"))) void vesk_probe_stop()
{
    if (server != nullptr)
        server->stop();
    server.reset();
}
}
