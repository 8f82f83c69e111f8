/*
 * Keeps numbered timers in a map keyed by index, with every member taking the one mutex, so the
 * clock function is called while that mutex is held. start stores or replaces an entry that is due
 * one period after the clock reading. collectTicks walks the map in index order, emits each due
 * stage, advances the due time by whole periods and erases entries that have reached their count.
 * nextDueNs reports the earliest due time, so the caller can sleep until then.
 */
#include "MetroScheduler.h"

#include <algorithm>
#include <iterator>

namespace vesk
{

MetroScheduler::MetroScheduler(SteadyTimeSource timeSource)
    : now(timeSource ? std::move(timeSource) : steadyNowNs)
{
}

void MetroScheduler::setTimeSource(SteadyTimeSource timeSource)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // An empty source would throw inside the noexcept start().
    now = timeSource ? std::move(timeSource) : steadyNowNs;
}

bool MetroScheduler::start(std::int64_t index, double periodSeconds, std::int64_t count,
                           std::int64_t stage) noexcept
{
    // The negated comparison also rejects NaN, because every comparison with NaN is false. An
    // ignored period still returns true, since nothing failed to be stored.
    if (!(periodSeconds > 0.0))
        return true;
    try
    {
        const std::lock_guard<std::mutex> lock(mutex);
        Entry entry;
        entry.periodSeconds = periodSeconds;
        // A period that rounds to 0 ns would never move the due time on.
        entry.periodNs = std::max<std::int64_t>(1, secondsToNanos(periodSeconds));
        entry.nextDueNs = saturatingAdd(now(), entry.periodNs);
        entry.count = count;
        entry.stage = std::max<std::int64_t>(0, stage);
        // insert_or_assign replaces a running metro with the same index, so a restart resets its
        // due time, count and stage instead of adding a second timer.
        metros.insert_or_assign(index, entry);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void MetroScheduler::stop(std::int64_t index) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    metros.erase(index);
}

void MetroScheduler::clear() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    metros.clear();
}

std::size_t MetroScheduler::activeCount() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return metros.size();
}

void MetroScheduler::collectTicks(std::vector<MetroTick>& ticks)
{
    ticks.clear();
    const std::lock_guard<std::mutex> lock(mutex);
    const std::int64_t nowNs = now();
    for (auto it = metros.begin(); it != metros.end();)
    {
        Entry& entry = it->second;
        std::size_t delivered = 0;
        // Due times advance from the previous due time, not from now, so a late step delivers
        // every owed tick. For example, with a 10 ns period, nextDueNs 1000 and nowNs 1035, the
        // loop emits four ticks (due 1000, 1010, 1020, 1030) and leaves the next due time at 1040.
        while (entry.active && nowNs >= entry.nextDueNs && delivered < maxTicksPerStep)
        {
            ticks.push_back(MetroTick{it->first, entry.stage});
            ++delivered;
            // Wraps like Lua integer arithmetic instead of overflowing.
            entry.stage = static_cast<std::int64_t>(static_cast<std::uint64_t>(entry.stage) + 1u);
            // count is compared with the stage, not with the ticks delivered since start. For
            // example, a start with stage 2 and count 5 ticks stages 2, 3 and 4 and then goes
            // inactive, and a start stage at or past count ticks only once.
            if (entry.count > 0 && entry.stage >= entry.count)
                entry.active = false;
            else
                entry.nextDueNs = saturatingAdd(entry.nextDueNs, entry.periodNs);
        }
        // erase returns the following iterator, which keeps the walk valid while finished metros
        // leave the map during the loop.
        it = entry.active ? std::next(it) : metros.erase(it);
    }
}

std::optional<std::int64_t> MetroScheduler::nextDueNs() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::optional<std::int64_t> earliest;
    for (const auto& [index, entry] : metros)
        if (entry.active && (!earliest || entry.nextDueNs < *earliest))
            earliest = entry.nextDueNs;
    // The result stays empty when no metro is stored, which tells the caller there is no tick to
    // wait for.
    return earliest;
}

} // namespace vesk
