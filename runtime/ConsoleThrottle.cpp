/*
 * Token bucket for console lines: refill earns linesPerSecond tokens per elapsed second, up to
 * burstLines, and every admitted line or drop report spends one. For example, 50 ms of quiet earns
 * 0.05 * 100 = 5 lines.
 */
#include "ConsoleThrottle.h"

#include <algorithm>

namespace vesk
{

void ConsoleThrottle::refill(std::int64_t nowNs) noexcept
{
    if (started && nowNs > lastNs)
    {
        constexpr double nsPerSecond = 1e9;
        const double earned = static_cast<double>(nowNs - lastNs) / nsPerSecond * linesPerSecond;
        tokens = std::min(burstLines, tokens + earned);
    }
    // A clock that reads earlier leaves lastNs alone, so no span is earned twice.
    if (!started || nowNs > lastNs)
        lastNs = nowNs;
    started = true;
}

bool ConsoleThrottle::admitLine(std::int64_t nowNs) noexcept
{
    refill(nowNs);
    if (tokens >= 1.0)
    {
        tokens -= 1.0;
        return true;
    }
    ++dropped;
    return false;
}

std::uint64_t ConsoleThrottle::takeDroppedReport(std::int64_t nowNs) noexcept
{
    if (dropped == 0)
        return 0;
    refill(nowNs);
    if (tokens < 1.0)
        return 0;
    tokens -= 1.0;
    const std::uint64_t count = dropped;
    dropped = 0;
    return count;
}

} // namespace vesk
