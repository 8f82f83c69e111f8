// GridSurface: the meaning of the grid's keys. The grid is cut into 8 x 8
// tiles, tile t playing the t-th loop of the processor's list; a tile's left
// column is its menu (mode, pattern record and play, loop record and play)
// and its pads play notes, cut slices, mix or bend the rate by mode. Holding
// one mix or rate pad while tapping another starts a slow sweep between the
// two. Every tile also owns a pattern recorder (GridPatternStore).
//
// Threads:
//  - device thread: queueKey (the runtime's KeyCallback) and the LED
//    picture's reads (copyTileFlags, bindings());
//  - audio thread: dispatch, advancePatterns, checkConnection, which make
//    every change to loops through GridActions, never allocate, never hold
//    the surface spin lock across an action and never log unless the debug
//    switch is on;
//  - message thread: pattern export and import; releaseLoop while audio is
//    suspended.
#pragma once

#include "GridActions.h"
#include "GridEnvelopeBindings.h"
#include "GridInputQueue.h"
#include "GridPatternStore.h"
#include "GridTiles.h"
#include "SpinLock.h"

#include <array>
#include <bitset>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vesk
{

/// True when "VESK_DEBUG_MONOME_PATTERN" is set to a non-empty value that
/// does not begin with "0". Read once per process. Any thread.
bool gridDebugLogEnabled() noexcept;

/// What the LED picture needs of one tile, copied under the surface lock.
struct GridTileFlags
{
    TileMode mode = TileMode::liveIso;
    bool patternRecording = false;
    bool patternPlaying = false;
};

class GridSurface final
{
public:
    /// One "[MONOME_PATTERN] ..." line.
    using LogSink = std::function<void(const std::string&)>;

    /// Tiles whose mode is kept: a 255 x 255 grid has 32 x 32 tiles.
    static constexpr int modeTileCapacity = 1024;
    /// Tiles that can have a loop, held pads and a pattern.
    static constexpr int loopTileCapacity = GridPatternStore::tileCapacity;
    /// Pattern playback events applied per tile and block at most.
    static constexpr std::size_t playbackCapacity = GridPatternStore::eventCapacity;
    /// Slew of grid pan and level changes, seconds.
    static constexpr double mixSlewSeconds = 0.5;
    /// Pans and levels (dB) closer than this are one value: no sweep.
    static constexpr double rangeEpsilon = 1e-9;

    /// `debugLog` gets the debug lines; pass an empty function (the default
    /// when the debug switch is off) for silence. Allocates.
    explicit GridSurface(LogSink debugLog = {});
    GridSurface(const GridSurface&) = delete;
    GridSurface& operator=(const GridSurface&) = delete;

    // Device thread ---------------------------------------------------------

    /// The KeyCallback body: queues the key with its tile (from the grid's
    /// `cols`; tile 0 when cols < 1) and time. Never allocates (unless the
    /// debug log is on).
    void queueKey(int x, int y, bool pressed, int cols, double timeSeconds) noexcept;

    // Audio thread ----------------------------------------------------------

    /// Applies the queued key events in arrival order. `tileLoops[t]` is the
    /// loop of tile t (none beyond its end); `quantizeUnit` the pattern
    /// quantize unit in seconds (0: none). Never allocates.
    void dispatch(std::span<const VoiceHandle> tileLoops, double quantizeUnit, GridActions& actions);

    /// Advances every playing pattern by `dtSeconds` (nothing when <= 1e-9)
    /// and applies its events to the tile's loop. A pattern that has stopped
    /// (menu, new recording, import) releases the notes it left on, so no
    /// note hangs. Never allocates.
    void advancePatterns(std::span<const VoiceHandle> tileLoops, double dtSeconds, GridActions& actions);

    /// The connection step: when `connected` or the size differs from the
    /// previous call, every held iso note is released, every envelope binding
    /// dropped and the LFOs that grid gestures started on loops switched off.
    /// The first call with a connected grid counts as a change. Never
    /// allocates.
    void checkConnection(bool connected, int cols, int rows, std::span<const VoiceHandle> tileLoops,
                         GridActions& actions);

    /// A loop is going (deleted, re-created, replaced): its held iso notes
    /// are released and forgotten and its envelope bindings dropped. Audio
    /// thread, or the message thread with audio suspended.
    void releaseLoop(VoiceHandle loop, GridActions& actions);

    // LED thread ------------------------------------------------------------

    /// Copies the mode and pattern flags of tiles 0..out.size()-1 under the
    /// surface lock. Any thread; never allocates.
    void copyTileFlags(std::span<GridTileFlags> out) const noexcept;

    /// Which key started each sounding note. Any thread reads it.
    const GridEnvelopeBindings& bindings() const noexcept { return envelopeBindings; }

    // Message thread --------------------------------------------------------

    /// The pattern store as single-line "gridPatternsByTile" JSON. Allocates
    /// outside the lock; holds it only to copy.
    std::string exportPatterns() const;
    /// Replaces the whole pattern store from pattern JSON (empty text: an
    /// empty store). Not JSON: false with `error`, the store untouched.
    /// Patterns come back stopped. Allocates outside the lock.
    bool importPatterns(const std::string& json, std::string& error);

    // Read-outs for tests and the editor (any thread, under the lock) ---------

    TileMode mode(int tile) const noexcept;
    /// A copy of the tile's pattern (allocates).
    GridPattern pattern(int tile) const;
    /// Whether (tile, note) is a held iso note and on which loop.
    VoiceHandle heldNoteLoop(int tile, int note) const noexcept;

private:
    struct HeldPad
    {
        bool held = false;
        std::uint64_t pressNumber = 0;
        double value = 0.0;         ///< mix pan, or rate
        double levelDb = 0.0;       ///< mix level
        bool pressedDuringGesture = false;
    };

    struct TileState
    {
        std::array<HeldPad, padsPerTile> slicePads{};
        std::array<HeldPad, padsPerTile> mixPads{};
        std::array<HeldPad, padsPerTile> ratePads{};
        std::uint64_t nextSlicePress = 0; ///< never reset
        std::uint64_t nextMixPress = 1;   ///< 1 again on a mode change
        std::uint64_t nextRatePress = 1;  ///< 1 again on a mode change
        bool panRange = false;
        bool levelRange = false;
        bool rateRange = false;
        /// Notes the tile's pattern has turned on and not yet off, and the
        /// loop they sound on: released when the pattern stops.
        std::bitset<128> patternNotes;
        VoiceHandle patternNoteLoop = invalidVoiceHandle;
    };

    void applyEvent(const GridInputEvent& event, std::span<const VoiceHandle> tileLoops, double unit,
                    GridActions& actions);
    void runMenu(int tile, int row, double timeSeconds, VoiceHandle loop, double unit, GridActions& actions);
    void selectMode(int tile, TileMode mode, VoiceHandle loop, GridActions& actions);
    void isoPad(int tile, const GridInputEvent& event, int c, int r, VoiceHandle loop, double unit,
                GridActions& actions);
    void slicePad(int tile, const GridInputEvent& event, int c, int r, VoiceHandle loop, double unit,
                  GridActions& actions);
    void mixPad(int tile, const GridInputEvent& event, int c, int r, VoiceHandle loop, GridActions& actions);
    void ratePad(int tile, const GridInputEvent& event, int c, int r, VoiceHandle loop, GridActions& actions);
    void recordPattern(int tile, const GridPatternEvent& event, double timeSeconds, double unit);
    void releaseHeldNotes(int tile, GridActions& actions);
    void releasePatternNotes(TileState& state, GridActions& actions);
    bool logging() const noexcept { return static_cast<bool>(debugLog); }
    void log(const std::string& line) const;
    const GridPatternStore::Log* patternLog() const noexcept { return logging() ? &patternLogSink : nullptr; }

    LogSink debugLog;
    GridPatternStore::Log patternLogSink;
    GridInputQueue input;
    GridInputQueue::Batch batch{};

    /// Guards modes and patterns (the LED thread and export/import read them).
    mutable SpinLock surfaceLock;
    std::array<TileMode, modeTileCapacity> modes{};
    GridPatternStore patterns;
    /// Tiles beyond loopTileCapacity in imported JSON: kept for the next export.
    SavedGridPatterns parkedPatterns;

    // Audio thread only (or while it is suspended).
    std::array<TileState, loopTileCapacity> tiles{};
    /// Held iso notes: the loop that got the note-on, per (tile, note).
    /// Written by the audio thread only; atomic so read-outs from other
    /// threads (heldNoteLoop) are well defined.
    std::array<std::array<std::atomic<VoiceHandle>, 128>, loopTileCapacity> heldNotes{};
    GridEnvelopeBindings envelopeBindings;
    std::array<GridPatternEvent, playbackCapacity> playback{};
    bool lastConnected = false;
    int lastCols = 0;
    int lastRows = 0;
};

} // namespace vesk
