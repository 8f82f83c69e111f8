// Driving the hosted plug-in's live-coding runtime from a host test: the
// window is opened (which starts the runtime), a client connects on a port
// the test picked, and scripts run while the host's message loop serves the
// plug-in's message-thread work.
#pragma once

#include "HttpTestClient.h"
#include "SegmentRun.h"
#include "WsTestClient.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace vesk::hosttest
{

/// The runtime searches this many ports from the configured one.
inline constexpr int runtimePortsTried = 10;

/// Runs `code` in the plug-in's runtime, serving the plug-in's
/// message-thread work meanwhile; fails the test when it does not finish.
inline test::SegmentRun runScript(test::WsTestClient& client, const std::string& code)
{
    test::SegmentRun run = test::runSegment(
        client, code, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(2); });
    if (!run.finished)
        ADD_FAILURE() << "the script did not finish: " << code;
    return run;
}

/// Sets the runtime's port for plug-ins created from now on, and takes it
/// back when the test ends.
class RuntimePort
{
public:
    RuntimePort() : base(test::pickFreePort())
    {
        ::setenv("VESK_TAMU_RUNTIME_PORT", std::to_string(base).c_str(), 1);
    }
    ~RuntimePort() { ::unsetenv("VESK_TAMU_RUNTIME_PORT"); }
    RuntimePort(const RuntimePort&) = delete;
    RuntimePort& operator=(const RuntimePort&) = delete;

    /// Connects `client` to the runtime of a plug-in whose window is open.
    bool connect(test::WsTestClient& client) const
    {
        for (int port = base; port > 0 && port < base + runtimePortsTried; ++port)
            if (client.connect(port, {}, std::chrono::milliseconds(2000)))
                return true;
        return false;
    }

    const int base;
};

} // namespace vesk::hosttest
