// A stand-alone runtime server for the browser tests and for trying the
// editor by hand: the real launcher, server, Lua VM and embedded editor.
//   vesk_runtime_test_server PORT
// Prints "listening http://127.0.0.1:PORT/" once it accepts connections and
// runs until SIGINT or SIGTERM.
#include "RuntimeConfig.h"
#include "RuntimeLauncher.h"
#include "RuntimeLog.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    const auto port = vesk::parseWholeDecimal(argv[1], 1, vesk::RuntimeConfig::maxPort);
    if (!port)
    {
        std::fprintf(stderr, "not a port number: %s\n", argv[1]);
        return 2;
    }

    // Block the stop signals before any thread starts so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string portText = std::to_string(*port);
    vesk::RuntimeLauncher launcher(std::make_shared<vesk::StderrRuntimeLogSink>(),
                                   [portText](const std::string& name) -> std::optional<std::string>
                                   {
                                       // Exactly the requested port: the browser test reconnects to
                                       // it.
                                       if (name == vesk::RuntimeConfig::portVariable)
                                           return portText;
                                       if (name == vesk::RuntimeConfig::searchCountVariable)
                                           return std::string("1");
                                       return std::nullopt;
                                   });
    launcher.start();
    if (!launcher.isRunning())
        return 1;
    std::printf("listening %s\n", launcher.webUrl().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    launcher.stop();
    return 0;
}
