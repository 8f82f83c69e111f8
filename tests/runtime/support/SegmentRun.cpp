/*
 * Sends one run_segment request and gathers its frames. runSegment polls the client without
 * waiting and calls the caller's serve between polls, stopping at the first status frame whose
 * state is idle or at the deadline; the SegmentRun accessors then scan the gathered frames.
 */
#include "SegmentRun.h"

namespace vesk::test
{

std::vector<std::string> SegmentRun::printed() const
{
    std::vector<std::string> lines;
    // Frames missing type or text fall back to empty strings through value's defaults.
    for (const nlohmann::json& frame : frames)
        if (frame.value("type", "") == "console")
            lines.push_back(frame.value("text", ""));
    return lines;
}

bool SegmentRun::succeeded() const
{
    for (const nlohmann::json& frame : frames)
        if (frame.value("type", "") == "result")
            return true;
    return false;
}

std::string SegmentRun::transcript() const
{
    std::string text;
    for (const nlohmann::json& frame : frames)
        text += frame.dump() + "\n";
    return text;
}

SegmentRun runSegment(WsTestClient& client, const std::string& code,
                      const std::function<void()>& serve, std::chrono::milliseconds patience)
{
    // The request id is always "segment", and the loop below checks no id, so an idle status from
    // any request ends the gathering.
    client.send(
        nlohmann::json{{"type", "run_segment"}, {"requestId", "segment"}, {"code", code}}.dump());
    SegmentRun run;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (serve)
            serve();
        // A zero time-out drains only what has already arrived, so the outer loop alternates with
        // serve instead of blocking, and spins when serve is empty.
        while (const auto text = client.nextMessage(std::chrono::milliseconds(0)))
        {
            run.frames.push_back(nlohmann::json::parse(*text));
            const nlohmann::json& last = run.frames.back();
            if (last.value("type", "") == "status" && last.value("state", "") == "idle")
            {
                run.finished = true;
                return run;
            }
        }
    }
    return run;
}

} // namespace vesk::test
