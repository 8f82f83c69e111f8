// A worker that a stop had to leave behind (its script blocked where no
// interrupt reaches) runs this library's code when it wakes: the library
// must stay loaded even when the host unloads the plug-in meanwhile. The
// stand-in plug-in is a real shared library with its own runtime, loaded
// and unloaded with dlopen/dlclose as a host does.
#include "RuntimeTestHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef VESK_UNLOAD_PROBE_PATH

namespace vesk
{
namespace
{

using nlohmann::json;

void* loadProbe()
{
    return ::dlopen(VESK_UNLOAD_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
}

bool probeIsLoaded()
{
    void* handle = ::dlopen(VESK_UNLOAD_PROBE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle != nullptr)
        ::dlclose(handle);
    return handle != nullptr;
}

/// In a child process: loads the stand-in, runs a script that blocks on a
/// pipe for a second, stops the runtime and unloads the library while the
/// worker still waits, then lets the worker wake. Exit 0 when all went
/// well; a worker running unloaded code ends the child with a signal.
[[noreturn]] void unloadWhileAWorkerWaits()
{
    void* probe = loadProbe();
    if (probe == nullptr)
        std::_Exit(2);
    const auto start = reinterpret_cast<int (*)(int)>(::dlsym(probe, "vesk_probe_start"));
    const auto stop = reinterpret_cast<void (*)()>(::dlsym(probe, "vesk_probe_stop"));
    int port = -1;
    for (int attempt = 0; attempt < 20 && port <= 0 && start != nullptr && stop != nullptr; ++attempt)
        port = start(test::pickFreePort());
    if (port <= 0)
        std::_Exit(3);
    {
        test::WsTestClient client;
        if (!client.connect(port))
            std::_Exit(4);
        client.send(json{{"type", "run_segment"}, {"requestId", "r"}, {"code", "io.popen('sleep 1'):read('a')"}}.dump());
        bool running = false;
        while (!running)
        {
            const json message = test::nextJson(client);
            if (message.is_null())
                std::_Exit(5);
            running = message.value("state", "") == "running";
        }
        stop(); // returns within its bound: the worker is left to wake alone
    }
    ::dlclose(probe);
    if (!probeIsLoaded())
        std::_Exit(6); // the library went away under the waiting worker
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::_Exit(0);
}

TEST(RuntimeUnload, AWorkerLeftBehindKeepsThePluginLibraryLoadedUntilItEnds)
{
    // The stand-in really unloads when no worker is left behind, so the
    // check below means something.
    void* probe = loadProbe();
    ASSERT_NE(probe, nullptr) << ::dlerror();
    ::dlclose(probe);
    ASSERT_FALSE(probeIsLoaded()) << "the stand-in plug-in cannot be unloaded at all";

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unloadWhileAWorkerWaits(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vesk

#endif
