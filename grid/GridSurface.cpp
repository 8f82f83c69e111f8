/*
 * Turns grid key presses into loop-engine actions and keeps the per-tile state those actions need.
 * The device thread only queues key events through queueKey. The audio thread drains them in
 * dispatch: applyEvent sends column-0 presses to the menu and other pads to the handler for the
 * tile's mode, and advancePatterns replays recorded pattern events through the same GridActions
 * calls. Modes and the pattern store are shared with the LED and message threads under
 * surfaceLock, and held grid notes live in per-tile, per-note atomics. Pad state, sweep flags and
 * pattern-note bookkeeping in TileState are changed by the audio-thread methods without the lock.
 */
#include "GridSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesk
{

namespace
{

constexpr int isoVelocity = 100;

// Formats a value with six decimals for log lines; snprintf truncates rather than overruns the
// buffer.
std::string fixed6(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

/// The held pad with the highest press number, or null.
template <typename Pads>
auto* latestHeld(Pads& pads) noexcept
{
    // decltype keeps the constness of Pads, so the returned pointer points into the caller's own
    // array and its index can be recovered by subtraction. Press numbers only grow, so the highest
    // number is the newest press still held.
    decltype(&pads[0]) latest = nullptr;
    for (auto& pad : pads)
        if (pad.held && (latest == nullptr || pad.pressNumber > latest->pressNumber))
            latest = &pad;
    return latest;
}

template <typename Pads>
bool anyHeld(const Pads& pads) noexcept
{
    return std::any_of(pads.begin(), pads.end(), [](const auto& pad) { return pad.held; });
}

/// A mix or rate pad goes down: pads already held become part of a gesture,
/// and the new one remembers whether it joined one.
template <typename Pads, typename Pad>
void pressGesturePad(Pads& pads, Pad& pad, std::uint64_t pressNumber, double value, double levelDb) noexcept
{
    // Computed before the loop and before `pad` is overwritten. Example: hold A, then press B: A
    // is marked pressedDuringGesture and B stores true. Releasing B sweeps between A and B.
    // Releasing A then finds both flags set and leaves the sweep running. A lone tap stores false
    // and ends any sweep.
    const bool othersHeld = anyHeld(pads);
    for (auto& other : pads)
        if (other.held)
            other.pressedDuringGesture = true;
    pad = {true, pressNumber, value, levelDb, othersHeld};
}

// Values that differ by more than rangeEpsilon give an enabled range ordered low to high, e.g. pan
// 0.25 and -0.5 give -0.5..0.25. Closer values give a disabled change.
GridLfoUpdate::LfoChange sweepBetween(double a, double b) noexcept
{
    if (std::abs(a - b) > GridSurface::rangeEpsilon)
        return {true, std::min(a, b), std::max(a, b), true};
    return {false, 0.0, 0.0, true};
}

// The disabled change sent when a lone tap or a connection change ends a sweep.
constexpr GridLfoUpdate::LfoChange lfoOff{false, 0.0, 0.0, true};

} // namespace

bool gridDebugLogEnabled() noexcept
{
    // The static local reads the environment once, on the first call. Any non-empty value not
    // starting with '0' enables logging, so "1" or "yes" turn it on and "0" leaves it off.
    static const bool enabled = []
    {
        const char* value = std::getenv("VESK_DEBUG_MONOME_PATTERN");
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    }();
    return enabled;
}

GridSurface::GridSurface(LogSink sink) : debugLog(std::move(sink))
{
    // The lambda captures `this`, so pattern-store messages go through this object's log and get
    // its prefix.
    if (debugLog)
        patternLogSink = [this](const std::string& line) { log(line); };
    // invalidVoiceHandle marks "no grid note held". releaseHeldNotes, isoPad and heldNoteLoop
    // depend on every slot starting with it.
    for (auto& notes : heldNotes)
        for (auto& note : notes)
            note.store(invalidVoiceHandle, std::memory_order_relaxed);
}

void GridSurface::log(const std::string& line) const
{
    if (debugLog)
        debugLog("[MONOME_PATTERN] " + line);
}

// Device thread ----------------------------------------------------------------

void GridSurface::queueKey(int x, int y, bool pressed, int cols, double timeSeconds) noexcept
{
    // The tile is fixed when the key is queued, using the column count current at that moment, and
    // travels with the event.
    const int tile = TileGeometry{cols, 1}.tileOf(x, y);
    input.push({x, y, pressed ? 1 : 0, tile, timeSeconds});
    if (logging())
        log("queue_input pressed=" + std::to_string(pressed ? 1 : 0) + " x=" + std::to_string(x) +
            " y=" + std::to_string(y) + " tile=" + std::to_string(tile));
}

// Audio thread -----------------------------------------------------------------

void GridSurface::dispatch(std::span<const VoiceHandle> tileLoops, double quantizeUnit, GridActions& actions)
{
    // takeAll moves the pending events into `batch` and returns their number. An empty queue
    // returns before any logging.
    const std::size_t count = input.takeAll(batch);
    if (count == 0)
        return;
    if (logging())
        log("dispatch_events count=" + std::to_string(count));
    for (std::size_t i = 0; i < count; ++i)
        applyEvent(batch[i], tileLoops, quantizeUnit, actions);
}

void GridSurface::applyEvent(const GridInputEvent& event, std::span<const VoiceHandle> tileLoops, double unit,
                             GridActions& actions)
{
    // Events with negative coordinates or an unknown tile are dropped.
    if (event.x < 0 || event.y < 0 || event.tile < 0)
        return;
    const int c = tileColumn(event.x);
    const int r = tileRow(event.y);
    const auto tileIndex = static_cast<std::size_t>(event.tile);
    const VoiceHandle loop = tileIndex < tileLoops.size() ? tileLoops[tileIndex] : invalidVoiceHandle;
    // Column 0 is each tile's menu, and only presses act on it. It runs even without a loop, so a
    // mode can be chosen for an empty tile.
    if (c == 0)
    {
        if (event.pressed != 0)
            runMenu(event.tile, r, event.timeSeconds, loop, unit, actions);
        return;
    }
    // Pads need a loop and a tile below loopTileCapacity, because tiles and heldNotes are sized by
    // it.
    if (loop == invalidVoiceHandle || event.tile >= loopTileCapacity)
        return;
    switch (mode(event.tile))
    {
    case TileMode::liveIso:
        isoPad(event.tile, event, c, r, loop, unit, actions);
        break;
    case TileMode::liveSlice:
        slicePad(event.tile, event, c, r, loop, unit, actions);
        break;
    case TileMode::liveMix:
        mixPad(event.tile, event, c, r, loop, actions);
        break;
    case TileMode::liveRate:
        ratePad(event.tile, event, c, r, loop, actions);
        break;
    }
}

void GridSurface::runMenu(int tile, int row, double timeSeconds, VoiceHandle loop, double unit,
                          GridActions& actions)
{
    // Rows 0..3 are taken directly as the TileMode value.
    if (row >= 0 && row <= 3)
    {
        selectMode(tile, static_cast<TileMode>(row), loop, actions);
        return;
    }
    // The pattern and loop rows act on a loop, so an empty tile ignores them.
    if (loop == invalidVoiceHandle)
        return;
    switch (row)
    {
    case menuRowRecordPattern:
    {
        // The pattern store is shared with the LED and message threads, so it is touched only
        // under surfaceLock.
        std::lock_guard guard(surfaceLock);
        patterns.toggleRecording(tile, timeSeconds, unit, patternLog());
        break;
    }
    case menuRowPlayPattern:
    {
        std::lock_guard guard(surfaceLock);
        patterns.togglePlayback(tile, timeSeconds, unit, patternLog());
        break;
    }
    case menuRowRecordLoop:
        if (logging())
            log("menu toggle_record tile=" + std::to_string(tile));
        actions.toggleRecord(loop);
        break;
    case menuRowPlayLoop:
        if (logging())
            log("menu toggle_play tile=" + std::to_string(tile));
        actions.togglePlay(loop);
        break;
    default:
        break;
    }
}

void GridSurface::selectMode(int tile, TileMode newMode, VoiceHandle loop, GridActions& actions)
{
    // Tiles past modeTileCapacity have no mode slot; mode() reports liveIso for them.
    if (tile >= modeTileCapacity)
        return;
    TileMode old;
    {
        std::lock_guard guard(surfaceLock);
        old = modes[static_cast<std::size_t>(tile)];
        // Choosing the current mode again changes nothing: held pads and notes survive.
        if (old == newMode)
            return;
        modes[static_cast<std::size_t>(tile)] = newMode;
    }
    if (logging())
        log("menu mode tile=" + std::to_string(tile) + " mode=" + std::to_string(static_cast<int>(newMode)));
    // Tiles from loopTileCapacity up to modeTileCapacity keep a mode but have no TileState.
    if (tile >= loopTileCapacity)
        return;
    TileState& state = tiles[static_cast<std::size_t>(tile)];
    // Clearing the pads makes releases of keys pressed in the old mode fall on pads that are not
    // held, so they are ignored. The mix and rate press counters restart at 1.
    for (auto* pads : {&state.slicePads, &state.mixPads, &state.ratePads})
        pads->fill(HeldPad{});
    state.nextMixPress = 1;
    state.nextRatePress = 1;
    // Leaving iso mode silences every grid-held note of the tile and drops the loop's envelope
    // bindings.
    if (old == TileMode::liveIso)
    {
        releaseHeldNotes(tile, actions);
        if (loop != invalidVoiceHandle)
            envelopeBindings.dropLoop(loop);
    }
}

void GridSurface::releaseHeldNotes(int tile, GridActions& actions)
{
    auto& held = heldNotes[static_cast<std::size_t>(tile)];
    for (int note = 0; note < 128; ++note)
    {
        // exchange reads and clears the slot in one step, so this pass sends each held note one
        // noteOff, to the loop that started it.
        const VoiceHandle loop = held[static_cast<std::size_t>(note)].exchange(invalidVoiceHandle);
        if (loop != invalidVoiceHandle)
            actions.noteOff(loop, note);
    }
}

void GridSurface::recordPattern(int tile, const GridPatternEvent& event, double timeSeconds, double unit)
{
    std::lock_guard guard(surfaceLock);
    patterns.record(tile, event, timeSeconds, unit, patternLog());
}

void GridSurface::isoPad(int tile, const GridInputEvent& event, int c, int r, VoiceHandle loop, double unit,
                         GridActions& actions)
{
    const int note = isoNote(c, r);
    std::atomic<VoiceHandle>& held = heldNotes[static_cast<std::size_t>(tile)][static_cast<std::size_t>(note)];
    GridPatternEvent recorded;
    recorded.midiNote = static_cast<std::uint8_t>(note);
    if (event.pressed != 0)
    {
        // The loop is stored after noteOn so that the release reaches the loop that got the note,
        // even if the tile's loop changes meanwhile.
        envelopeBindings.bind(loop, note, event.x, event.y);
        actions.noteOn(loop, note);
        held.store(loop);
        recorded.type = static_cast<std::uint8_t>(GridPatternEventType::noteOn);
    }
    else
    {
        // An empty slot means the note was already released by a mode or connection change; the
        // noteOff then goes to the tile's current loop.
        const VoiceHandle started = held.exchange(invalidVoiceHandle);
        actions.noteOff(started != invalidVoiceHandle ? started : loop, note);
        recorded.type = static_cast<std::uint8_t>(GridPatternEventType::noteOff);
    }
    if (logging())
        log("live_iso tile=" + std::to_string(tile) + (event.pressed != 0 ? " down " : " up ") +
            describeGridPatternEvent(recorded));
    recordPattern(tile, recorded, event.timeSeconds, unit);
}

void GridSurface::slicePad(int tile, const GridInputEvent& event, int c, int r, VoiceHandle loop, double unit,
                           GridActions& actions)
{
    TileState& state = tiles[static_cast<std::size_t>(tile)];
    HeldPad& pad = state.slicePads[static_cast<std::size_t>(padIndex(c, r))];
    if (event.pressed != 0)
    {
        // A slice press only remembers the pad and its press order; the cut or span happens on
        // release.
        pad = {true, state.nextSlicePress++, 0.0, 0.0, false};
        return;
    }
    // A release belongs to the mode that saw the press: a pad pressed before
    // the tile changed mode (the change clears the pads) does nothing here.
    if (!pad.held)
        return;
    pad = {};
    // On release, if another slice pad is still held, the newest one and this pad bound the loop
    // window. Example: hold the pad at 0.25 and tap the pad at 0.75: the window is 0.25..0.75.
    // Tapping 0.5 alone jumps to 0.5.
    const double f = slicePosition(c, r);
    GridPatternEvent recorded;
    if (const HeldPad* latest = latestHeld(state.slicePads))
    {
        // The pointer difference gives the pad index, which is mapped back to its column and row.
        const auto k = static_cast<int>(latest - state.slicePads.data());
        const double m = slicePosition(padColumnOf(k), padRowOf(k));
        recorded.type = static_cast<std::uint8_t>(GridPatternEventType::sliceSetSpan);
        recorded.normalizedA = std::min(m, f);
        recorded.normalizedB = std::max(m, f);
        actions.setLoopWindowFraction(loop, recorded.normalizedA, recorded.normalizedB);
    }
    else
    {
        recorded.type = static_cast<std::uint8_t>(GridPatternEventType::sliceCut);
        recorded.normalizedA = f;
        actions.jumpToFraction(loop, f);
    }
    if (logging())
        log("live_slice tile=" + std::to_string(tile) + " " + describeGridPatternEvent(recorded));
    recordPattern(tile, recorded, event.timeSeconds, unit);
}

void GridSurface::mixPad(int tile, const GridInputEvent& event, int c, int r, VoiceHandle loop,
                         GridActions& actions)
{
    TileState& state = tiles[static_cast<std::size_t>(tile)];
    HeldPad& pad = state.mixPads[static_cast<std::size_t>(padIndex(c, r))];
    if (event.pressed != 0)
    {
        // The press stores the column's pan and the row's level for a later sweep.
        pressGesturePad(state.mixPads, pad, state.nextMixPress++, mixPan(c), mixLevelDb(r));
        return;
    }
    if (!pad.held)
        return; // pressed in another mode
    // Copied before clearing so that its pressedDuringGesture flag can still be read.
    const HeldPad released = pad;
    pad = {};
    const double p = mixPan(c);
    const double g = mixLevelDb(r);
    GridLfoUpdate update;
    update.voice = loop;
    // Another mix pad is still held: pan and level sweep between the two pads. The range flags
    // record which sweeps now run.
    if (const HeldPad* latest = latestHeld(state.mixPads))
    {
        update.panLfo = sweepBetween(p, latest->value);
        update.volumeLfo = sweepBetween(gridLevelForRange(g), gridLevelForRange(latest->levelDb));
        state.panRange = update.panLfo.enable;
        state.levelRange = update.volumeLfo.enable;
    }
    else if ((state.panRange || state.levelRange) && released.held && released.pressedDuringGesture)
    {
        return; // the end of a sweep gesture: the sweep goes on
    }
    else
    {
        // A lone tap stops both sweeps and sets fixed values.
        state.panRange = false;
        state.levelRange = false;
        update.panLfo = lfoOff;
        update.volumeLfo = lfoOff;
    }
    // The engine gets gridLevelForEngine while the LFO update and settings get gridLevelForRange
    // of the same row level.
    const double pan = std::clamp(p, -1.0, 1.0);
    const double settingsLevel = gridLevelForRange(g);
    update.pan = pan;
    update.volumeDb = settingsLevel;
    // The mix is also set when a sweep starts, so the base values follow the released pad.
    actions.setMix(loop, pan, gridLevelForEngine(g), settingsLevel);
    actions.queueLfo(update);
    if (logging())
        log("live_mix tile=" + std::to_string(tile) + " pan=" + fixed6(pan) + " level=" + fixed6(settingsLevel) +
            " pan_lfo=" + std::to_string(update.panLfo.enable ? 1 : 0) +
            " level_lfo=" + std::to_string(update.volumeLfo.enable ? 1 : 0));
}

void GridSurface::ratePad(int tile, const GridInputEvent& event, int c, int r, VoiceHandle loop,
                          GridActions& actions)
{
    TileState& state = tiles[static_cast<std::size_t>(tile)];
    HeldPad& pad = state.ratePads[static_cast<std::size_t>(padIndex(c, r))];
    if (event.pressed != 0)
    {
        // Rate pads store only their rate; the level field is unused here and set to 0.
        pressGesturePad(state.ratePads, pad, state.nextRatePress++, padRate(c, r), 0.0);
        return;
    }
    if (!pad.held)
        return; // pressed in another mode
    const HeldPad released = pad;
    pad = {};
    const double rate = padRate(c, r);
    GridLfoUpdate update;
    update.voice = loop;
    // The same gesture rules as mixPad, with a single rate sweep.
    if (const HeldPad* latest = latestHeld(state.ratePads))
    {
        update.rateLfo = sweepBetween(rate, latest->value);
        state.rateRange = update.rateLfo.enable;
    }
    else if (state.rateRange && released.held && released.pressedDuringGesture)
    {
        return;
    }
    else
    {
        state.rateRange = false;
        update.rateLfo = lfoOff;
    }
    update.rate = rate;
    // The engine rate is clamped to -4..4, while update.rate keeps the pad's unclamped rate.
    actions.setRate(loop, std::clamp(rate, -4.0, 4.0));
    actions.queueLfo(update);
    if (logging())
        log("live_rate tile=" + std::to_string(tile) + " rate=" + fixed6(rate) +
            " rate_lfo=" + std::to_string(update.rateLfo.enable ? 1 : 0));
}

void GridSurface::advancePatterns(std::span<const VoiceHandle> tileLoops, double dtSeconds, GridActions& actions)
{
    // The negated test also rejects a NaN step. Steps at or below stepEpsilon advance nothing.
    if (!(dtSeconds > GridPatternStore::stepEpsilon))
        return;
    for (int tile = 0; tile < loopTileCapacity; ++tile)
    {
        const auto index = static_cast<std::size_t>(tile);
        const VoiceHandle loop = index < tileLoops.size() ? tileLoops[index] : invalidVoiceHandle;
        TileState& state = tiles[index];
        std::size_t count = 0;
        bool playing = false;
        {
            // The lock covers only reading and advancing the store. Due events are copied into
            // `playback` and applied after the lock is released.
            std::lock_guard guard(surfaceLock);
            playing = patterns.pattern(tile).playing;
            if (playing)
                count = patterns.advance(tile, dtSeconds, loop != invalidVoiceHandle, playback.data(),
                                         playback.size(), patternLog());
        }
        if (!playing)
        {
            // A pattern that is not playing releases any notes it left sounding.
            releasePatternNotes(state, actions);
            continue;
        }
        if (count > 0 && logging())
            log("playback_apply tile=" + std::to_string(tile) + " count=" + std::to_string(count));
        for (std::size_t i = 0; i < count; ++i)
        {
            const GridPatternEvent& e = playback[i];
            switch (static_cast<GridPatternEventType>(e.type))
            {
            case GridPatternEventType::noteOn:
                // The tile's loop changed under the pattern: notes still sounding on the old loop
                // are released first.
                if (state.patternNoteLoop != loop)
                    releasePatternNotes(state, actions); // the tile's loop changed under the pattern
                actions.noteOn(loop, e.midiNote);
                // Masking with 127 keeps any byte inside the 128-bit set.
                state.patternNotes.set(e.midiNote & 127u);
                state.patternNoteLoop = loop;
                break;
            case GridPatternEventType::noteOff:
                actions.noteOff(loop, e.midiNote);
                // The bit is cleared only when the noteOff hits the loop the notes were recorded
                // against.
                if (loop == state.patternNoteLoop)
                    state.patternNotes.reset(e.midiNote & 127u);
                break;
            case GridPatternEventType::sliceCut:
                actions.jumpToFraction(loop, e.normalizedA);
                break;
            case GridPatternEventType::sliceSetSpan:
                // Reordering makes a stored span with its ends reversed still give a valid window.
                actions.setLoopWindowFraction(loop, std::min(e.normalizedA, e.normalizedB),
                                              std::max(e.normalizedA, e.normalizedB));
                break;
            }
        }
    }
}

void GridSurface::releasePatternNotes(TileState& state, GridActions& actions)
{
    // Nothing sounding: no scan is needed.
    if (state.patternNotes.none())
        return;
    if (state.patternNoteLoop != invalidVoiceHandle)
        for (int note = 0; note < 128; ++note)
            if (state.patternNotes.test(static_cast<std::size_t>(note)))
                actions.noteOff(state.patternNoteLoop, note);
    // Bits tied to no loop are simply cleared.
    state.patternNotes.reset();
    state.patternNoteLoop = invalidVoiceHandle;
}

void GridSurface::checkConnection(bool connected, int cols, int rows, std::span<const VoiceHandle> tileLoops,
                                  GridActions& actions)
{
    // Acts only when the connected flag or the grid size changes.
    if (connected == lastConnected && cols == lastCols && rows == lastRows)
        return;
    lastConnected = connected;
    lastCols = cols;
    lastRows = rows;
    if (logging())
        log("connection connected=" + std::to_string(connected ? 1 : 0) + " cols=" + std::to_string(cols) +
            " rows=" + std::to_string(rows));
    // A connection or size change silences all grid-held notes, drops every envelope binding and
    // stops running sweeps on tiles that have a loop.
    for (int tile = 0; tile < loopTileCapacity; ++tile)
        releaseHeldNotes(tile, actions);
    envelopeBindings.clear();
    const std::size_t withLoops = std::min<std::size_t>(tileLoops.size(), loopTileCapacity);
    for (std::size_t tile = 0; tile < withLoops; ++tile)
    {
        TileState& state = tiles[tile];
        const bool mixSweep = state.panRange || state.levelRange;
        if (!mixSweep && !state.rateRange)
            continue;
        GridLfoUpdate update;
        update.voice = tileLoops[tile];
        if (mixSweep)
        {
            update.panLfo = lfoOff;
            update.volumeLfo = lfoOff;
        }
        if (state.rateRange)
            update.rateLfo = lfoOff;
        // The flags are cleared so that a later pad release is not taken as the end of a sweep
        // gesture.
        state.panRange = state.levelRange = state.rateRange = false;
        actions.queueLfo(update);
    }
}

void GridSurface::releaseLoop(VoiceHandle loop, GridActions& actions)
{
    if (loop == invalidVoiceHandle)
        return;
    // Every tile is scanned, because the same loop can hold notes in several tiles' slots.
    for (auto& held : heldNotes)
        for (int note = 0; note < 128; ++note)
            if (held[static_cast<std::size_t>(note)].load() == loop)
            {
                actions.noteOff(loop, note);
                held[static_cast<std::size_t>(note)].store(invalidVoiceHandle);
            }
    for (TileState& state : tiles)
        if (state.patternNoteLoop == loop)
            releasePatternNotes(state, actions);
    // Together with the loops above, this removes all grid-held notes, pattern notes and envelope
    // bindings that refer to the loop.
    envelopeBindings.dropLoop(loop);
}

// LED thread -------------------------------------------------------------------

void GridSurface::copyTileFlags(std::span<GridTileFlags> out) const noexcept
{
    std::lock_guard guard(surfaceLock);
    // One lock covers all tiles, so the flags come from one consistent state. Tiles past `modes`
    // report liveIso, and tiles the store lacks report neither recording nor playing.
    for (std::size_t tile = 0; tile < out.size(); ++tile)
    {
        GridTileFlags& flags = out[tile];
        flags.mode = tile < modes.size() ? modes[tile] : TileMode::liveIso;
        const auto index = static_cast<int>(tile);
        const bool known = patterns.hasTile(index);
        flags.patternRecording = known && patterns.pattern(index).recording;
        flags.patternPlaying = known && patterns.pattern(index).playing;
    }
}

TileMode GridSurface::mode(int tile) const noexcept
{
    // Out-of-range tiles read as liveIso without taking the lock.
    if (tile < 0 || tile >= modeTileCapacity)
        return TileMode::liveIso;
    std::lock_guard guard(surfaceLock);
    return modes[static_cast<std::size_t>(tile)];
}

GridPattern GridSurface::pattern(int tile) const
{
    if (!patterns.hasTile(tile))
        return {};
    GridPattern copy;
    // Example: a pattern imported with more events than eventCapacity makes the first round set
    // `room` to its size. `continue` releases the lock, and the next round reserves again. The
    // final assign then fits the capacity and does not reallocate under the lock.
    std::size_t room = GridPatternStore::eventCapacity;
    for (;;)
    {
        // Reserve outside the lock, copy inside; an imported pattern larger
        // than the reserve asks for another round.
        copy.events.reserve(room);
        std::lock_guard guard(surfaceLock);
        const GridPattern& p = patterns.pattern(tile);
        if (p.events.size() > copy.events.capacity())
        {
            room = p.events.size();
            continue;
        }
        copy.recording = p.recording;
        copy.started = p.started;
        copy.playing = p.playing;
        copy.startTime = p.startTime;
        copy.duration = p.duration;
        copy.position = p.position;
        copy.cursor = p.cursor;
        copy.events.assign(p.events.begin(), p.events.end());
        return copy;
    }
}

VoiceHandle GridSurface::heldNoteLoop(int tile, int note) const noexcept
{
    // Held-note slots are atomics, so this read needs no lock.
    if (tile < 0 || tile >= loopTileCapacity || note < 0 || note > 127)
        return invalidVoiceHandle;
    return heldNotes[static_cast<std::size_t>(tile)][static_cast<std::size_t>(note)].load();
}

// Message thread ---------------------------------------------------------------

std::string GridSurface::exportPatterns() const
{
    // Snapshot storage is prepared before the lock is taken.
    std::array<SavedGridPattern, GridPatternStore::tileCapacity> copies;
    GridPatternStore::reserveSnapshot(copies);
    {
        std::lock_guard guard(surfaceLock);
        patterns.snapshot(copies);
    }
    // Starts from the parked tiles the store cannot hold, then adds every store tile that has
    // events. Empty tiles are left out of the export.
    SavedGridPatterns all = parkedPatterns;
    for (std::size_t tile = 0; tile < copies.size(); ++tile)
        if (!copies[tile].events.empty())
            all[static_cast<int>(tile)] = std::move(copies[tile]);
    return writeGridPatternJson(all);
}

bool GridSurface::importPatterns(const std::string& json, std::string& error)
{
    SavedGridPatterns saved;
    // An empty string skips parsing and imports an empty set.
    if (!json.empty())
    {
        auto read = readGridPatternJson(json, error);
        // A parse error returns false with `error` filled. The store and the parked patterns are
        // left unchanged.
        if (!read)
            return false;
        saved = std::move(*read);
    }
    // The replacement is built outside the lock; only the swap happens under it.
    auto replacement = GridPatternStore::prepare(saved);
    SavedGridPatterns parked;
    // Tiles beyond the store's capacity are parked so that exportPatterns writes them back.
    for (auto& [tile, pattern] : saved)
        if (tile >= GridPatternStore::tileCapacity)
            parked[tile] = std::move(pattern);
    {
        std::lock_guard guard(surfaceLock);
        patterns.swapIn(replacement);
    }
    parkedPatterns = std::move(parked);
    return true;
}

} // namespace vesk
