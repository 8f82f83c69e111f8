#include "RuntimeLog.h"

#include <cstdio>

namespace vesk
{

void StderrRuntimeLogSink::logLine(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void CapturingRuntimeLogSink::logLine(const std::string& line)
{
    try
    {
        const std::lock_guard<std::mutex> lock(mutex);
        captured.push_back(line);
    }
    catch (...)
    {
        // A line that cannot be stored is dropped: logging never fails the caller.
    }
}

std::vector<std::string> CapturingRuntimeLogSink::lines() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return captured;
}

} // namespace vesk
