/*
 * Records the events played on each tile, loops them back, and converts saved patterns to and from
 * JSON. record stamps events relative to the first event of a recording and quantises them.
 * toggleRecording and togglePlayback move a tile between recording, stopped and playing, and
 * finishRecording sorts the events and settles the duration. advance walks a cursor through the
 * sorted events once per block and wraps at the duration. snapshot, prepare and swapIn exchange
 * whole-store state with the saved form, which writeGridPatternJson and readGridPatternJson
 * serialise.
 */
#include "GridPatternStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesk
{

namespace
{

// Six-decimal text for log lines, so 0.5 becomes "0.500000"; snprintf writes at most sizeof text
// bytes, including the terminator.
std::string fixed6(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

/// Stable sort by time without a temporary buffer: events arrive nearly
/// sorted (recorded and saved in time order), so this is linear in practice
/// and never allocates.
void sortByTime(std::vector<GridPatternEvent>& events) noexcept
{
    // Insertion sort: each event moves left only past strictly later events, so equal times keep
    // their order. For example, times 0.2, 0.1a, 0.1b become 0.1a, 0.1b, 0.2.
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        const GridPatternEvent moving = events[i];
        std::size_t j = i;
        while (j > 0 && events[j - 1].timeSeconds > moving.timeSeconds)
        {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = moving;
    }
}

// A zero, negative or NaN unit leaves the time unchanged; otherwise the time rounds to the nearest
// multiple, so 0.37 s with unit 0.25 gives 0.25 * round(1.48) = 0.25.
double quantize(double seconds, double unit) noexcept
{
    if (!(unit > 0.0))
        return seconds;
    return std::max(0.0, unit * std::round(seconds / unit));
}

// Logs only when both the pointer and the function it holds are set.
void say(const GridPatternStore::Log* log, const std::string& line)
{
    if (log != nullptr && *log)
        (*log)(line);
}

} // namespace

std::string describeGridPatternEvent(const GridPatternEvent& event)
{
    // The raw type byte is cast; values above 3 match no case and give "unknown".
    switch (static_cast<GridPatternEventType>(event.type))
    {
    case GridPatternEventType::noteOn:
        return "note_on note=" + std::to_string(event.midiNote);
    case GridPatternEventType::noteOff:
        return "note_off note=" + std::to_string(event.midiNote);
    case GridPatternEventType::sliceCut:
        return "slice_cut a=" + fixed6(event.normalizedA) + " b=" + fixed6(event.normalizedB);
    case GridPatternEventType::sliceSetSpan:
        return "slice_set_span a=" + fixed6(event.normalizedA) + " b=" + fixed6(event.normalizedB);
    }
    return "unknown";
}

// JSON ----------------------------------------------------------------------

std::string writeGridPatternJson(const SavedGridPatterns& patterns)
{
    // ordered_json keeps insertion order, so tiles appear in the map's ascending order and event
    // fields in the order listed below.
    auto root = nlohmann::ordered_json::object();
    for (const auto& [tile, pattern] : patterns)
    {
        // Patterns with no positive duration or no events are left out of the text.
        if (!(pattern.durationSeconds > 0.0) || pattern.events.empty())
            continue;
        auto events = nlohmann::ordered_json::array();
        for (const GridPatternEvent& e : pattern.events)
            events.push_back({{"timeSeconds", e.timeSeconds},
                              {"type", static_cast<int>(e.type)},
                              {"midiNote", static_cast<int>(e.midiNote)},
                              {"normalizedA", e.normalizedA},
                              {"normalizedB", e.normalizedB}});
        // The tile number becomes the decimal key, so tile 3 is stored under "3".
        root[std::to_string(tile)] = {{"durationSeconds", pattern.durationSeconds}, {"events", std::move(events)}};
    }
    // dump() without an indent gives the single-line form.
    return root.dump();
}

namespace
{

std::optional<int> tileIndexOf(const std::string& key)
{
    // Only one to nine ASCII digits pass, so the largest value, 999,999,999, fits in an int. Signs
    // and spaces give none, and "007" gives 7.
    if (key.empty() || key.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const char c : key)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

double numberOr(const nlohmann::json& object, const char* key, double fallback)
{
    const auto found = object.find(key);
    // A missing key or a non-number, such as the string "1.5", gives the fallback.
    return found != object.end() && found->is_number() ? found->get<double>() : fallback;
}

} // namespace

std::optional<SavedGridPatterns> readGridPatternJson(const std::string& text, std::string& error)
{
    // With exceptions off, bad text yields a discarded value instead of throwing.
    const auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded())
    {
        error = "grid patterns: not JSON";
        return std::nullopt;
    }
    SavedGridPatterns result;
    // Valid JSON that is not an object, such as an array, gives an empty set with no error.
    if (!root.is_object())
        return result;
    for (const auto& [key, value] : root.items())
    {
        const auto tile = tileIndexOf(key);
        // Keys that are not digits and values that are not objects are skipped silently.
        if (!tile || !value.is_object())
            continue;
        SavedGridPattern pattern;
        const double declared = numberOr(value, "durationSeconds", 0.0);
        const auto events = value.find("events");
        if (events != value.end() && events->is_array())
        {
            for (const auto& item : *events)
            {
                if (!item.is_object())
                    continue;
                // NaN is the fallback, so a missing or non-numeric time fails isfinite and drops
                // the event.
                const double time = numberOr(item, "timeSeconds", std::nan(""));
                if (!std::isfinite(time) || time < 0.0)
                    continue;
                GridPatternEvent e;
                e.timeSeconds = time;
                const double type = numberOr(item, "type", 0.0);
                const double note = numberOr(item, "midiNote", 0.0);
                // Clamping before the cast keeps the value inside uint8_t; fractions truncate, so
                // 1.9 becomes type 1 and 7.9 becomes 3.
                e.type = static_cast<std::uint8_t>(std::isnan(type) ? 0.0 : std::clamp(type, 0.0, 3.0));
                e.midiNote = static_cast<std::uint8_t>(std::isnan(note) ? 0.0 : std::clamp(note, 0.0, 127.0));
                e.normalizedA = numberOr(item, "normalizedA", 0.0);
                e.normalizedB = numberOr(item, "normalizedB", 0.0);
                pattern.events.push_back(e);
            }
        }
        if (pattern.events.empty())
            continue;
        // Sorting first makes back() the latest event when the duration is computed.
        sortByTime(pattern.events);
        // The duration is the largest of the last event time, a finite declared duration and 0.001
        // s. With a last event at 2.0 and a declared 1.5, it is 2.0; an infinite declaration is
        // ignored.
        pattern.durationSeconds = std::max({pattern.events.back().timeSeconds, std::isfinite(declared) ? declared : 0.0,
                                            GridPatternStore::minimumDurationSeconds});
        // Keys such as "3" and "03" name the same tile; whichever is iterated later replaces the
        // earlier one.
        result[*tile] = std::move(pattern);
    }
    return result;
}

// Store ---------------------------------------------------------------------

GridPatternStore::GridPatternStore()
{
    // Reserving here lets record append up to eventCapacity without reallocating on the audio
    // thread.
    for (GridPattern& p : patterns)
        p.events.reserve(eventCapacity);
}

void GridPatternStore::stopPlayback(GridPattern& p) noexcept
{
    // Rewinding the position and cursor makes the next start play from the first event.
    p.playing = false;
    p.position = 0.0;
    p.cursor = 0;
}

void GridPatternStore::record(int tile, GridPatternEvent event, double timeSeconds, double unit, const Log* log)
{
    if (!hasTile(tile))
        return;
    GridPattern& p = patterns[static_cast<std::size_t>(tile)];
    // Events count only while the tile is armed; a non-finite time is ignored, so it can never
    // become startTime.
    if (!p.recording || !std::isfinite(timeSeconds))
        return;
    // The first recorded event sets time zero, so silence between the menu press and the first pad
    // is not kept.
    if (!p.started)
    {
        p.started = true;
        p.startTime = timeSeconds;
    }
    // The clamp turns a time earlier than the start into 0 instead of a negative offset.
    const double raw = std::max(0.0, timeSeconds - p.startTime);
    const double stored = quantize(raw, unit);
    // Capacity was reserved up front; a longer recording drops the rest
    // rather than allocate on the audio thread.
    if (p.events.size() < p.events.capacity())
    {
        event.timeSeconds = stored;
        p.events.push_back(event);
        // The duration follows the latest stored time; a stop press can lengthen it later.
        p.duration = std::max(p.duration, stored);
    }
    // This line is logged even when the event was dropped; events then shows the unchanged count.
    if (log != nullptr)
        say(log, "record_action tile=" + std::to_string(tile) + " " + describeGridPatternEvent(event) +
                     " raw=" + fixed6(raw) + " q=" + fixed6(stored) + " events=" + std::to_string(p.events.size()) +
                     " duration=" + fixed6(p.duration));
}

void GridPatternStore::finishRecording(GridPattern& p, double unit, int tile, const Log* log)
{
    // Clock times can arrive out of order, and the cursor walk in advance needs the events in time
    // order.
    sortByTime(p.events);
    if (!p.events.empty())
    {
        // Events at 0 and 0.5 with a stop press at 1.2 and unit 0.25 already hold a duration of
        // ceil(4.8) * 0.25 = 1.25 from toggleRecording; the max keeps 1.25.
        p.duration = std::max(p.duration, p.events.back().timeSeconds);
        // A lone event at time 0 leaves a duration of 0. It becomes one unit, or 0.001 s without a
        // unit, so the pattern can still loop.
        if (!(p.duration > 0.0))
            p.duration = unit > 0.0 ? unit : minimumDurationSeconds;
        // Even a tiny unit such as 0.0005 is raised to the 0.001 s floor.
        p.duration = std::max(p.duration, minimumDurationSeconds);
    }
    else
    {
        // An empty recording has no duration, so togglePlayback will not start it.
        p.duration = 0.0;
    }
    // Resetting started and startTime leaves the tile ready for a fresh recording.
    p.recording = false;
    p.started = false;
    p.startTime = 0.0;
    if (log != nullptr)
    {
        say(log, "record_stop tile=" + std::to_string(tile) + " keep=1 events=" + std::to_string(p.events.size()) +
                     " duration=" + fixed6(p.duration));
        for (std::size_t i = 0; i < p.events.size(); ++i)
            say(log, "record_event tile=" + std::to_string(tile) + " idx=" + std::to_string(i) + " t=" +
                         fixed6(p.events[i].timeSeconds) + " " + describeGridPatternEvent(p.events[i]));
    }
}

void GridPatternStore::toggleRecording(int tile, double pressSeconds, double unit, const Log* log)
{
    if (!hasTile(tile))
        return;
    GridPattern& p = patterns[static_cast<std::size_t>(tile)];
    if (p.recording)
    {
        if (log != nullptr)
            say(log, "menu stop_pattern_record tile=" + std::to_string(tile));
        // The press sets the length only after a first event and when it is later than that event;
        // otherwise the duration comes from the events alone.
        if (p.started && std::isfinite(pressSeconds) && pressSeconds > p.startTime)
        {
            const double elapsed = pressSeconds - p.startTime;
            // Elapsed time rounds up to whole units, so 1.1 s with unit 0.5 gives ceil(2.2) * 0.5
            // = 1.5 s.
            p.duration = std::max(p.duration, unit > 0.0 ? std::ceil(elapsed / unit) * unit : elapsed);
        }
        finishRecording(p, unit, tile, log);
        return;
    }
    if (log != nullptr)
        say(log, "menu start_pattern_record tile=" + std::to_string(tile));
    // Arming stops playback and discards the old events; clear() keeps the vector's reserved
    // capacity.
    stopPlayback(p);
    p.events.clear();
    p.duration = 0.0;
    p.recording = true;
    // started stays false so the first event after arming defines time zero.
    p.started = false;
    p.startTime = 0.0;
}

void GridPatternStore::togglePlayback(int tile, double pressSeconds, double unit, const Log* log)
{
    if (!hasTile(tile))
        return;
    GridPattern& p = patterns[static_cast<std::size_t>(tile)];
    if (p.playing)
    {
        stopPlayback(p);
    }
    else
    {
        // Pressing play while recording keeps the recording and then plays it.
        if (p.recording)
            finishRecording(p, unit, tile, log);
        // A pattern without events or duration stays stopped, and the log then shows playback=0.
        if (!p.events.empty() && p.duration > 0.0)
        {
            p.playing = true;
            p.position = 0.0;
            p.cursor = 0;
        }
    }
    if (log != nullptr)
        say(log, "menu toggle_pattern_playback tile=" + std::to_string(tile) + " playback=" +
                     std::to_string(p.playing ? 1 : 0) + " recording=" + std::to_string(p.recording ? 1 : 0) +
                     " events=" + std::to_string(p.events.size()) + " duration=" + fixed6(p.duration) +
                     " t=" + fixed6(pressSeconds));
}

std::size_t GridPatternStore::advance(int tile, double dtSeconds, bool hasLoop, GridPatternEvent* out,
                                      std::size_t capacity, const Log* log)
{
    if (!hasTile(tile))
        return 0;
    GridPattern& p = patterns[static_cast<std::size_t>(tile)];
    // A zero, tiny, negative or NaN step does nothing and keeps the position.
    if (!p.playing || !(dtSeconds > stepEpsilon))
        return 0;
    // Losing the loop, the events or the duration stops and rewinds playback.
    if (p.events.empty() || !(p.duration > 0.0) || !hasLoop)
    {
        stopPlayback(p);
        return 0;
    }
    std::size_t count = 0;
    double remaining = dtSeconds;
    int wraps = 0;
    // Each pass plays from the position up to the earlier of position + remaining or the duration,
    // then wraps to 0 at the end.
    while (remaining > stepEpsilon)
    {
        if (wraps >= maximumWrapsPerAdvance)
        {
            // The rest of the block is skipped: the position moves on, the
            // events in between are not played.
            p.position = std::fmod(p.position + remaining, p.duration);
            // A binary search over the sorted events puts the cursor on the first event at or
            // after the new position, less eventEpsilon.
            p.cursor = static_cast<std::size_t>(
                std::lower_bound(p.events.begin(), p.events.end(), p.position - eventEpsilon,
                                 [](const GridPatternEvent& e, double t) { return e.timeSeconds < t; }) -
                p.events.begin());
            break;
        }
        // With duration 1.0, position 0.9 and dt 0.25, the first pass ends at 1.0 and wraps. The
        // second pass plays up to 0.15, and remaining reaches about 0, which ends the loop.
        const double end = std::min(p.position + remaining, p.duration);
        const double step = end - p.position;
        // When no time can be consumed, the loop ends instead of spinning.
        if (step <= stepEpsilon)
            break;
        // eventEpsilon widens the window by 1 µs, so an event on a boundary, including one exactly
        // at the duration, plays before the wrap.
        while (p.cursor < p.events.size() && p.events[p.cursor].timeSeconds <= end + eventEpsilon)
        {
            const GridPatternEvent& e = p.events[p.cursor];
            // Events behind the position, or beyond a full `out`, are passed by the cursor without
            // playing, so they are not played later in this cycle either.
            if (e.timeSeconds >= p.position - eventEpsilon && count < capacity)
            {
                out[count++] = e;
                if (log != nullptr)
                    say(log, "playback_queue tile=" + std::to_string(tile) + " evt=" + describeGridPatternEvent(e) +
                                 " start=" + fixed6(p.position) + " end=" + fixed6(end) +
                                 " cursor=" + std::to_string(p.cursor));
            }
            ++p.cursor;
        }
        remaining -= step;
        p.position = end;
        // A wrap within 1 µs of the end resets the cursor to replay from the first event and
        // counts toward maximumWrapsPerAdvance.
        if (p.position >= p.duration - eventEpsilon)
        {
            p.position = 0.0;
            p.cursor = 0;
            ++wraps;
        }
    }
    return count;
}

void GridPatternStore::reserveSnapshot(std::array<SavedGridPattern, tileCapacity>& out)
{
    // Reserving eventCapacity per slot lets snapshot copy recorded patterns without allocating.
    for (SavedGridPattern& saved : out)
        saved.events.reserve(eventCapacity);
}

void GridPatternStore::snapshot(std::array<SavedGridPattern, tileCapacity>& out) const
{
    for (std::size_t i = 0; i < patterns.size(); ++i)
    {
        const GridPattern& p = patterns[i];
        SavedGridPattern& saved = out[i];
        // Every slot is reset first, so a tile without a pattern reads back as duration 0 and no
        // events, never stale data.
        saved.events.clear();
        saved.durationSeconds = 0.0;
        if (!(p.duration > 0.0) || p.events.empty())
            continue;
        saved.durationSeconds = p.duration;
        // Within the reserved capacity this copies without allocating; an
        // imported pattern larger than that grows the copy (rare).
        saved.events.assign(p.events.begin(), p.events.end());
    }
}

GridPatternStore::Replacement GridPatternStore::prepare(const SavedGridPatterns& saved)
{
    Replacement replacement;
    // Default-constructed patterns are already stopped, not recording and at position 0.
    for (GridPattern& p : replacement.patterns)
        p.events.reserve(eventCapacity);
    for (const auto& [tile, pattern] : saved)
    {
        // Tiles that are negative or at least tileCapacity are dropped.
        if (tile < 0 || tile >= tileCapacity)
            continue;
        GridPattern& p = replacement.patterns[static_cast<std::size_t>(tile)];
        // At least eventCapacity is reserved, so a later recording on this tile gets the usual
        // room; a larger import keeps its own size.
        p.events.reserve(std::max(eventCapacity, pattern.events.size()));
        p.events.assign(pattern.events.begin(), pattern.events.end());
        // Events with a non-finite duration get 0, which togglePlayback refuses to play. Finite
        // durations are floored to 0.001 s, so -2 becomes 0.001.
        p.duration = pattern.events.empty() || !std::isfinite(pattern.durationSeconds)
                         ? 0.0
                         : std::max(pattern.durationSeconds, minimumDurationSeconds);
    }
    return replacement;
}

void GridPatternStore::swapIn(Replacement& replacement) noexcept
{
    // Swapping the arrays exchanges each pattern's vector by moving its buffer, so nothing is
    // copied or allocated under the lock.
    std::swap(patterns, replacement.patterns);
}

} // namespace vesk
