// ConsoleThrottle: keeps console output at a rate a person can read. A
// script that prints in a tight loop or from a fast metro would otherwise
// queue hundreds of thousands of lines for the browser; lines beyond the
// budget are counted instead and reported as one "(N lines dropped)" line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk
{

class ConsoleThrottle final
{
public:
    /// Lines that may leave at once after a quiet spell: more than a console
    /// pane shows, so ordinary scripts never lose a line.
    static constexpr double burstLines = 200.0;
    /// Lines per second once the burst is spent: faster than anyone reads.
    static constexpr double linesPerSecond = 100.0;
    /// Longest console text sent in one message; longer text is cut.
    static constexpr std::size_t maxLineBytes = 16 * 1024;

    /// True when a line printed at nowNs (steady nanoseconds) may be sent;
    /// false when it is to be dropped (and counted). Never allocates.
    bool admitLine(std::int64_t nowNs) noexcept;

    /// When lines were dropped and the budget allows one more line: the
    /// number dropped since the last report (and the count restarts);
    /// otherwise 0. Never allocates.
    std::uint64_t takeDroppedReport(std::int64_t nowNs) noexcept;

    /// Lines dropped and not yet reported.
    std::uint64_t pendingDrops() const noexcept { return dropped; }

private:
    void refill(std::int64_t nowNs) noexcept;

    double tokens = burstLines;
    std::int64_t lastNs = 0;
    bool started = false;
    std::uint64_t dropped = 0;
};

} // namespace vesk
