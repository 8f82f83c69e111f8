// SegmentRun: sends code to a live runtime as one "run_segment" request and
// collects its frames, for tests that drive the runtime over a real socket
// while their own thread does the host's work (message thread, audio).
#pragma once

#include "WsTestClient.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vesk::test
{

struct SegmentRun
{
    std::vector<nlohmann::json> frames; ///< in arrival order
    bool finished = false;              ///< the request's "idle" status arrived

    /// The "console" texts, in order.
    std::vector<std::string> printed() const;
    /// True when a "result" frame arrived (the code ran without error).
    bool succeeded() const;
    /// Every frame, one per line, for failure messages.
    std::string transcript() const;
};

/// Sends `code` as "run_segment" and reads frames until the request's "idle"
/// status, calling `serve` between polls so the caller's thread can do the
/// work the runtime waits for. Gives up after `patience` (finished false).
SegmentRun runSegment(WsTestClient& client, const std::string& code,
                      const std::function<void()>& serve,
                      std::chrono::milliseconds patience = std::chrono::seconds(20));

} // namespace vesk::test
