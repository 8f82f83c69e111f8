// GridPatternStore: what each grid tile's pattern recorder holds. A pattern
// records the iso notes and slice gestures played on its tile (times from
// the first event, optionally quantised), then loops them back onto
// whatever loop the tile controls. Also the pattern JSON
// ("gridPatternsByTile") the state chunk and session archives carry.
//
// Threads: the store itself has no lock. Its owner (GridSurface) guards it
// with the surface spin lock; everything marked "under the lock" runs on the
// audio thread (record, menu rows, playback) or briefly on the message
// thread (snapshot, swap). Nothing under the lock allocates while a
// pattern's events stay within their reserved capacity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk
{

enum class GridPatternEventType : std::uint8_t
{
    noteOn = 0,
    noteOff = 1,
    sliceCut = 2,
    sliceSetSpan = 3,
};

struct GridPatternEvent
{
    double timeSeconds = 0.0;  ///< from the pattern start, >= 0
    std::uint8_t type = 0;     ///< GridPatternEventType 0..3
    std::uint8_t midiNote = 0; ///< note of types 0 and 1
    double normalizedA = 0.0;  ///< slice position (2) or window start (3)
    double normalizedB = 0.0;  ///< window end (3)

    bool operator==(const GridPatternEvent&) const = default;
};

/// "note_on note=60", "slice_cut a=0.500000 b=0.000000", "unknown" for
/// other types (the debug log's description). Any thread; allocates.
std::string describeGridPatternEvent(const GridPatternEvent& event);

struct GridPattern
{
    bool recording = false;
    bool started = false; ///< the first event of this recording has arrived
    bool playing = false;
    double startTime = 0.0; ///< event time of the first recorded event, s
    double duration = 0.0;  ///< s
    double position = 0.0;  ///< playback position, 0 <= position < duration
    std::size_t cursor = 0; ///< index of the next event to play
    std::vector<GridPatternEvent> events;
};

/// One pattern as saved: its duration and its events (sorted by time).
struct SavedGridPattern
{
    double durationSeconds = 0.0;
    std::vector<GridPatternEvent> events;
};

/// Tile index -> saved pattern.
using SavedGridPatterns = std::map<int, SavedGridPattern>;

/// The single-line pattern JSON of `patterns` (only those with a duration > 0
/// and at least one event). Any thread; allocates.
std::string writeGridPatternJson(const SavedGridPatterns& patterns);

/// Reads pattern JSON: keys that parse as integers >= 0 with object values;
/// events with a non-finite or negative time are dropped, type clamped to
/// 0..3, note to 0..127; events sorted by time (stable); duration = max(last
/// event time, durationSeconds), at least 0.001 s. Patterns without events
/// are left out. Text that is not JSON gives none with `error` set; a
/// non-object value gives an empty set. Any thread; allocates.
std::optional<SavedGridPatterns> readGridPatternJson(const std::string& text, std::string& error);

class GridPatternStore final
{
public:
    /// Tiles that can hold a loop: one per possible loop.
    static constexpr int tileCapacity = 16;
    /// Events a recording can hold without allocating (reserved up front);
    /// later events of a longer recording are dropped.
    static constexpr std::size_t eventCapacity = 4096;
    /// Time comparisons of playback (seconds).
    static constexpr double stepEpsilon = 1e-9;
    static constexpr double eventEpsilon = 1e-6;
    /// The shortest pattern: shorter durations (a crafted state or archive)
    /// are lengthened to this.
    static constexpr double minimumDurationSeconds = 0.001;
    /// Wraps one advance plays at most; the rest of a long block is skipped
    /// (a 1 ms pattern in an 8,192-frame block would wrap 186 times).
    static constexpr int maximumWrapsPerAdvance = 64;

    /// Optional debug log (one line per step, without the "[MONOME_PATTERN] "
    /// prefix); null keeps the store silent.
    using Log = std::function<void(const std::string&)>;

    /// Reserves every tile's event capacity. Allocates.
    GridPatternStore();

    bool hasTile(int tile) const noexcept { return tile >= 0 && tile < tileCapacity; }
    /// The tile's pattern; `tile` must satisfy hasTile.
    const GridPattern& pattern(int tile) const noexcept { return patterns[static_cast<std::size_t>(tile)]; }

    /// Record action after a pad event at `timeSeconds`: appended (quantised
    /// to `unit` when > 0) while the tile records. Under the lock; never
    /// allocates.
    void record(int tile, GridPatternEvent event, double timeSeconds, double unit, const Log* log);

    /// Menu row 4 at `pressSeconds`: finishes a recording (keep), or stops
    /// playback, discards the events and arms a new recording. Under the
    /// lock; never allocates.
    void toggleRecording(int tile, double pressSeconds, double unit, const Log* log);

    /// Menu row 5: stops playback, or finishes a recording and starts
    /// playback when the pattern has events and a duration. Under the lock;
    /// never allocates.
    void togglePlayback(int tile, double pressSeconds, double unit, const Log* log);

    /// Advances the tile's playback by `dtSeconds` and copies the events that
    /// fall inside into `out` (at most `capacity`, the rest of this block is
    /// dropped); returns how many. A tile without a loop (`hasLoop` false),
    /// without events or duration stops. At most maximumWrapsPerAdvance
    /// wraps are played; the position then moves over the rest of the time
    /// without its events. Under the lock; never allocates.
    std::size_t advance(int tile, double dtSeconds, bool hasLoop, GridPatternEvent* out, std::size_t capacity,
                        const Log* log);

    /// Copies every pattern with a duration and events into `out`. Call
    /// `reserveSnapshot` on `out` outside the lock first: then this copies
    /// without allocating. Under the lock.
    void snapshot(std::array<SavedGridPattern, tileCapacity>& out) const;
    /// Gives every slot of `out` this store's event capacity. Allocates.
    static void reserveSnapshot(std::array<SavedGridPattern, tileCapacity>& out);

    /// Prepared replacement of the whole store (built outside the lock).
    struct Replacement
    {
        std::array<GridPattern, tileCapacity> patterns;
    };
    /// Builds a replacement from saved patterns: each stopped, not
    /// recording, position 0, events reserved to at least eventCapacity,
    /// duration at least minimumDurationSeconds.
    /// Tiles beyond tileCapacity are left out. Allocates.
    static Replacement prepare(const SavedGridPatterns& saved);
    /// Swaps the replacement in; `replacement` then holds the old patterns
    /// (free them outside the lock). Under the lock; never allocates.
    void swapIn(Replacement& replacement) noexcept;

private:
    void finishRecording(GridPattern& p, double unit, int tile, const Log* log);
    static void stopPlayback(GridPattern& p) noexcept;

    std::array<GridPattern, tileCapacity> patterns;
};

} // namespace vesk
