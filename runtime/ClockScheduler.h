// ClockScheduler: the musical clock of the live-coding runtime. It keeps the
// tempo and the beat position, and the wake-ups of suspended clock coroutines
// (sleep for seconds, or sync to the next beat division). It knows nothing of
// Lua: the worker's scheduler step collects what is due and resumes it.
// Time comes from an injectable steady clock so tests drive it by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vesk
{

/// Monotonic time in nanoseconds. Both schedulers read time only through one
/// of these; tests pass a counter they advance themselves.
using SteadyTimeSource = std::function<std::int64_t()>;

/// std::chrono::steady_clock in nanoseconds. Any thread; never blocks.
std::int64_t steadyNowNs() noexcept;

/// seconds as nanoseconds, rounded; saturates instead of overflowing (a sleep
/// of math.huge waits for ever) and maps NaN to 0. Any thread.
std::int64_t secondsToNanos(double seconds) noexcept;

/// a + b without overflow: clamps at the int64 range. Any thread.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept;

/// One coroutine to resume and the value clock.sleep / clock.sync return in
/// it: the current beat for a sync, the steady time in seconds for a sleep.
struct ClockWake
{
    std::int64_t id = 0;
    double value = 0.0;
};

class ClockScheduler final
{
public:
    static constexpr double defaultTempo = 120.0;
    static constexpr int sourceInternal = 0;
    static constexpr int sourceMidi = 1;
    /// A sync looks for the next boundary strictly after the start beat; this
    /// nudge keeps a start exactly on a boundary (beat 4 syncing to 1) from
    /// waking at once, and wakes it on the next one (beat 5).
    static constexpr double syncEpsilonBeats = 1e-9;

    /// Beat origin = now, running, tempo 120, internal source; an empty now
    /// means steadyNowNs. Any thread.
    explicit ClockScheduler(SteadyTimeSource now = steadyNowNs);

    ClockScheduler(const ClockScheduler&) = delete;
    ClockScheduler& operator=(const ClockScheduler&) = delete;

    /// Replaces the time source (empty: steadyNowNs) and puts the beat origin
    /// at its now (the beat count restarts at 0). Pending entries keep their
    /// times. Before any other thread uses the scheduler (tests, benchmarks).
    void setTimeSource(SteadyTimeSource now);

    /// Coroutine id wakes max(0, seconds) from now, replacing any entry of the
    /// id. Returns false only when the entry could not be stored (no memory).
    /// Worker thread; never calls Lua.
    [[nodiscard]] bool scheduleSleep(std::int64_t id, double seconds) noexcept;

    /// Coroutine id wakes at the next multiple of beats (plus offset) after the
    /// current beat, or after the target of its still pending sync. beats <= 0
    /// does nothing. Returns false only when out of memory. Worker thread.
    [[nodiscard]] bool scheduleSync(std::int64_t id, double beats, double offset) noexcept;

    /// Drops the pending entry of id, if any. Worker thread; never allocates.
    void cancel(std::int64_t id) noexcept;

    /// Drops every pending entry; tempo, origin and running stay. Any thread.
    void clear() noexcept;

    /// Beats since the origin at the current tempo; 0 while stopped. Any thread.
    double currentBeat() const noexcept;

    /// Beats per minute (> 0). Any thread.
    double tempo() const noexcept;

    /// Changes the tempo to bpm, keeping the current beat (no jump), and
    /// retargets every pending sync from that beat. bpm <= 0 (or NaN) is
    /// ignored and returns false. This is the entry for the host's tempo
    /// (o.bpm). Any thread; never allocates, never calls Lua.
    bool setTempo(double bpm) noexcept;

    /// Beat origin = now and running: the beat count restarts at 0, and every
    /// pending sync is retargeted on the new beat grid. Any thread.
    void start() noexcept;
    /// Stops the clock: the beat reads 0 and no sync becomes due. Any thread.
    void stop() noexcept;
    bool isRunning() const noexcept;

    /// Stored only (sourceInternal or sourceMidi); timing is always internal.
    void setSource(int source) noexcept;
    int source() const noexcept;

    /// Entries waiting to wake. Any thread.
    std::size_t pendingCount() const noexcept;

    /// The time source's now (steady ns). Any thread.
    std::int64_t nowNs() const noexcept;

    /// Moves every due entry (in id order) into due, which is cleared first:
    /// a sync is due once the beat reached its target, a sleep once its time
    /// came. Due entries leave the table. Worker thread; allocates only to
    /// grow due; calls no Lua, so the caller resumes after the lock is gone.
    void collectDue(std::vector<ClockWake>& due);

    /// Steady time (ns) of the earliest pending wake, if any; a sync counts
    /// only while the clock runs. Any thread; never allocates.
    std::optional<std::int64_t> nextWakeNs() const noexcept;

    /// The wake beat of a sync: the first d = ceil(a / interval) * interval +
    /// offset, stepped by interval, that is not before a (a = startBeat plus
    /// syncEpsilonBeats), and never below 0. interval must be > 0. Any thread.
    static double syncTarget(double startBeat, double interval, double offset) noexcept;

private:
    enum class Kind
    {
        sleep,
        sync
    };

    struct Entry
    {
        Kind kind = Kind::sleep;
        bool active = true;
        std::int64_t wakeNs = 0; // sleep
        double interval = 0.0;   // sync, beats
        double offset = 0.0;     // sync, beats
        double targetBeat = 0.0; // sync
    };

    double beatAtLocked(std::int64_t nowNs) const noexcept;

    mutable std::mutex mutex;
    SteadyTimeSource now;
    double bpm = defaultTempo;
    std::int64_t originNs = 0;
    bool running = true;
    int clockSource = sourceInternal;
    // Ordered by id, so coroutines due in the same step resume in the order
    // they were started: simultaneous beats sound in a predictable order.
    std::map<std::int64_t, Entry> pending;
};

} // namespace vesk
