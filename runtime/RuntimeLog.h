// RuntimeLog: the runtime's one-line log sink. The runtime stays free of the
// plug-in framework; the plug-in routes these lines to its own logger and the
// tests capture them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk
{

/// Receives one finished log line (with its "[tamu] " tag, no line end).
class RuntimeLogSink
{
public:
    virtual ~RuntimeLogSink() = default;

    /// Any thread that logs (the message thread for the launcher). Must not
    /// throw; may allocate and lock (never called from the audio thread).
    virtual void logLine(const std::string& line) = 0;
};

/// Writes each line to the standard error stream. Any thread.
class StderrRuntimeLogSink final : public RuntimeLogSink
{
public:
    void logLine(const std::string& line) override;
};

/// Keeps every line in memory; used by tests and the development server.
class CapturingRuntimeLogSink final : public RuntimeLogSink
{
public:
    /// Any thread; locks a mutex briefly.
    void logLine(const std::string& line) override;

    /// A copy of every line logged so far, oldest first. Any thread.
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> captured;
};

} // namespace vesk
