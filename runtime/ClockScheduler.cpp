#include "ClockScheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>

namespace vesk
{
namespace
{

constexpr double nanosPerSecond = 1e9;
constexpr double secondsPerMinute = 60.0;

// A plain search steps one interval at a time. An offset of many
// intervals below the start (or an interval too small to move a large beat
// number) would make that loop run for ages on the worker, so beyond this many
// steps the search jumps close first and ends at the start beat at the worst.
constexpr int maxSyncSteps = 64;

std::int64_t doubleNanosToInt(double nanos) noexcept
{
    // 2^63 is the first double beyond the int64 range.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(nanos))
        return 0;
    if (nanos >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (nanos <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::llround(nanos));
}

} // namespace

std::int64_t steadyNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t secondsToNanos(double seconds) noexcept
{
    return doubleNanosToInt(seconds * nanosPerSecond);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

ClockScheduler::ClockScheduler(SteadyTimeSource timeSource)
    : now(timeSource ? std::move(timeSource) : steadyNowNs)
{
    originNs = static_cast<double>(now());
}

void ClockScheduler::setTimeSource(SteadyTimeSource timeSource)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // An empty source would throw inside the noexcept readers.
    now = timeSource ? std::move(timeSource) : steadyNowNs;
    originNs = static_cast<double>(now());
}

double ClockScheduler::beatAtLocked(std::int64_t nowNs) const noexcept
{
    if (!running)
        return 0.0;
    return (static_cast<double>(nowNs) - originNs) / nanosPerSecond * bpm / secondsPerMinute;
}

double ClockScheduler::syncTarget(double startBeat, double interval, double offset) noexcept
{
    const double a = startBeat + syncEpsilonBeats;
    double d = std::ceil(a / interval) * interval + offset;
    if (d < a)
    {
        const double behind = std::floor((a - d) / interval);
        if (behind > maxSyncSteps)
            d += (behind - 1.0) * interval;
    }
    for (int step = 0; step <= maxSyncSteps + 1 && d < a; ++step)
        d += interval;
    if (d < a)
        d = a; // the interval no longer moves d at this magnitude
    return std::max(0.0, d);
}

bool ClockScheduler::scheduleSleep(std::int64_t id, double seconds) noexcept
{
    try
    {
        const std::lock_guard<std::mutex> lock(mutex);
        Entry entry;
        entry.kind = Kind::sleep;
        entry.wakeNs = saturatingAdd(now(), secondsToNanos(std::max(0.0, seconds)));
        pending.insert_or_assign(id, entry);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool ClockScheduler::scheduleSync(std::int64_t id, double beats, double offset) noexcept
{
    if (beats <= 0.0)
        return true;
    try
    {
        const std::lock_guard<std::mutex> lock(mutex);
        double startBeat = beatAtLocked(now());
        // A coroutine that syncs again before its last sync came chains from
        // that target, so two quick syncs of 1 land on two different beats.
        if (const auto previous = pending.find(id); previous != pending.end() &&
                                                    previous->second.kind == Kind::sync &&
                                                    previous->second.active)
            startBeat = previous->second.targetBeat;
        Entry entry;
        entry.kind = Kind::sync;
        entry.interval = beats;
        entry.offset = offset;
        entry.targetBeat = syncTarget(startBeat, beats, offset);
        pending.insert_or_assign(id, entry);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void ClockScheduler::cancel(std::int64_t id) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    pending.erase(id);
}

void ClockScheduler::clear() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    pending.clear();
}

double ClockScheduler::currentBeat() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return beatAtLocked(now());
}

double ClockScheduler::tempo() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return bpm;
}

bool ClockScheduler::setTempo(double newBpm) noexcept
{
    if (!(newBpm > 0.0) || std::isinf(newBpm))
        return false;
    const std::lock_guard<std::mutex> lock(mutex);
    const std::int64_t nowNs = now();
    const double beat = beatAtLocked(nowNs);
    bpm = newBpm;
    // While stopped the beat reads 0 whatever the origin; start() sets it anew.
    if (running)
        originNs = static_cast<double>(nowNs) - beat * secondsPerMinute / bpm * nanosPerSecond;
    for (auto& [id, entry] : pending)
        if (entry.kind == Kind::sync && entry.active)
            entry.targetBeat = syncTarget(beat, entry.interval, entry.offset);
    return true;
}

void ClockScheduler::start() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    originNs = static_cast<double>(now());
    running = true;
    // The beat count restarts at 0: a pending sync waits for the next
    // multiple of its interval on the new grid, not for its old target.
    for (auto& [id, entry] : pending)
        if (entry.kind == Kind::sync && entry.active)
            entry.targetBeat = syncTarget(0.0, entry.interval, entry.offset);
}

void ClockScheduler::stop() noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    running = false;
}

bool ClockScheduler::isRunning() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return running;
}

void ClockScheduler::setSource(int newSource) noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    clockSource = newSource;
}

int ClockScheduler::source() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return clockSource;
}

std::int64_t ClockScheduler::nowNs() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return now();
}

std::size_t ClockScheduler::pendingCount() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    return pending.size();
}

void ClockScheduler::collectDue(std::vector<ClockWake>& due)
{
    due.clear();
    const std::lock_guard<std::mutex> lock(mutex);
    const std::int64_t nowNs = now();
    const double beat = beatAtLocked(nowNs);
    for (auto it = pending.begin(); it != pending.end();)
    {
        Entry& entry = it->second;
        if (entry.active)
        {
            if (entry.kind == Kind::sync && running && beat >= entry.targetBeat)
            {
                due.push_back(ClockWake{it->first, beat});
                entry.active = false;
            }
            else if (entry.kind == Kind::sleep && nowNs >= entry.wakeNs)
            {
                due.push_back(ClockWake{it->first, static_cast<double>(nowNs) / nanosPerSecond});
                entry.active = false;
            }
        }
        it = entry.active ? std::next(it) : pending.erase(it);
    }
}

std::optional<std::int64_t> ClockScheduler::nextWakeNs() const noexcept
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::optional<std::int64_t> earliest;
    for (const auto& [id, entry] : pending)
    {
        if (!entry.active)
            continue;
        std::int64_t wake = 0;
        if (entry.kind == Kind::sleep)
            wake = entry.wakeNs;
        else if (running)
            wake = doubleNanosToInt(originNs +
                                    entry.targetBeat * secondsPerMinute / bpm * nanosPerSecond);
        else
            continue;
        if (!earliest || wake < *earliest)
            earliest = wake;
    }
    return earliest;
}

} // namespace vesk
