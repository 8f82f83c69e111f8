// MetroScheduler: the numbered metros of the live-coding runtime, timers that
// tick a given number of times (or for ever) at a fixed period. It knows
// nothing of Lua: the worker's scheduler step collects the due ticks and
// calls metro.event.tick for each. Time comes from an injectable steady clock.
#pragma once

#include "ClockScheduler.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk
{

/// One tick to deliver: 0-based metro index and 0-based stage (the script
/// sees both plus one).
struct MetroTick
{
    std::int64_t index = 0;
    std::int64_t stage = 0;
};

class MetroScheduler final
{
public:
    /// At most this many ticks of one metro per step. A late step delivers
    /// the missed ticks at once up to this bound; the rest follow in the next
    /// steps (still late, never dropped). Without it a period far below the
    /// cost of one Lua call makes every step owe more ticks than the last and
    /// the tick list grows without end; 1,024 is a 10 s backlog of a 10 ms
    /// metro, and 16 KiB of list.
    static constexpr std::size_t maxTicksPerStep = 1024;

    /// An empty now means steadyNowNs. Any thread.
    explicit MetroScheduler(SteadyTimeSource now = steadyNowNs);

    MetroScheduler(const MetroScheduler&) = delete;
    MetroScheduler& operator=(const MetroScheduler&) = delete;

    /// Replaces the time source (empty: steadyNowNs); running metros keep
    /// their due times. Before
    /// any other thread uses the scheduler (tests, benchmarks).
    void setTimeSource(SteadyTimeSource now);

    /// (Re)starts metro index (0-based): first tick one period from now, then
    /// every period; count > 0 ticks in all, count <= 0 for ever; stage is the
    /// first 0-based stage (negative becomes 0). A period that is not > 0
    /// (NaN included) is ignored. Periods below 1 ns tick every nanosecond.
    /// Returns false only when the metro could not be stored (no memory).
    /// Worker thread; never calls Lua.
    [[nodiscard]] bool start(std::int64_t index, double periodSeconds, std::int64_t count,
                             std::int64_t stage) noexcept;

    /// Removes metro index. Worker thread; never allocates.
    void stop(std::int64_t index) noexcept;

    /// Removes every metro. Any thread; never allocates.
    void clear() noexcept;

    /// Metros still ticking. Any thread.
    std::size_t activeCount() const noexcept;

    /// Moves the due ticks into ticks (cleared first), metro by metro in index
    /// order and each metro's ticks in stage order; metros that reached their
    /// count leave the table. Worker thread; allocates only to grow ticks;
    /// calls no Lua.
    void collectTicks(std::vector<MetroTick>& ticks);

    /// Steady time (ns) of the earliest due tick, if any metro runs. Any
    /// thread; never allocates.
    std::optional<std::int64_t> nextDueNs() const noexcept;

private:
    struct Entry
    {
        bool active = true;
        std::int64_t nextDueNs = 0;
        double periodSeconds = 0.0;
        std::int64_t periodNs = 1;
        std::int64_t count = 0;
        std::int64_t stage = 0;
    };

    mutable std::mutex mutex;
    SteadyTimeSource now;
    std::map<std::int64_t, Entry> metros;
};

} // namespace vesk
