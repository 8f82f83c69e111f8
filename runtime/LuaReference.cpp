/*
 * Holds the scripting reference as two constant tables, one of sections (one per Lua table) and
 * one of entries (one per callable), and serves them as spans, as lookups by name, as a one-line
 * detail string and as a whole Markdown page. An entry belongs to a section only through the text
 * before the dot in its name, so "clock.internal.start" falls under the section whose table is
 * "clock". canonicalLuaTable turns alias globals into section table names before a section lookup.
 * Every function only reads the same static arrays; lookups are linear scans in array order, and
 * the page lists sections and entries in the order written here.
 */
#include "LuaReference.h"

#include <algorithm>
#include <iterator>

namespace vesk
{
namespace
{

// The order of this array is the order of sections on the generated page. Each table field must
// equal the text before the first dot of its entries' names. The Markdown builder matches on that
// text plus the dot, so an entry whose prefix matches no table here is left off the page, though
// findLuaReference still finds it.
constexpr LuaReferenceSection sections[] = {
    {"o", "o: the loops",
     "Loops are named by script ids (1, 2, ...; never reused). `o.loop(n)` gives the id of the loop the window "
     "and the grid show as number n. Calls that fail return nil and a reason."},
    {"clock", "clock: coroutines on the beat",
     "`clock.run` starts a function as a coroutine; inside it `clock.sleep` waits seconds and `clock.sync` waits "
     "for the next multiple of a beat at the runtime's tempo (`o.bpm`)."},
    {"metro", "metro: repeating timers",
     "Metros are numbered from 1 (0 is metro 1 too), as many as a script likes. Set `metro.event.tick = function(index, stage) ... end` to hear them."},
    {"util", "util: numbers, strings and files", "Small helpers; the global `util` holds them."},
    {"musicutil", "musicutil: scales, chords and pitch",
     "Notes are MIDI note numbers (60 = middle C, 69 = A4 = 440 Hz). Scale and chord types go by name "
     "(\"major\", \"dorian\", \"minor 7\") or index. The globals `musicutil` and `MusicUtil` hold it."},
    {"sequins", "sequins: cyclic sequencers",
     "`s = sequins{1, 2, 3}` (or `S{...}`) makes one; `s()` gives the next value: 1, 2, 3, 1, ... Elements may "
     "be sequins themselves; `s + 12`, `s * 2`, ... transform every value."},
    {"lattice", "lattice: one pulse clock, many divisions",
     "`l = lattice:new{}` makes a lattice; each `l:new_sprocket{division = 1/8, action = f}` calls f on its "
     "division of a whole note (1/4 = one beat); `l:start()` runs them on the clock."},
    {"sprocket", "sprocket: one division of a lattice", "What `l:new_sprocket{...}` returns."},
};

// Sorted by name within each table; every function of the tables above.
constexpr LuaReferenceEntry entries[] = {
    // o ---------------------------------------------------------------------------
    {"o.bpm", "o.bpm([bpm])", "Sets the runtime's tempo (bpm > 0) when given; returns the tempo the clock uses."},
    {"o.clear", "o.clear(id)", "Erases the loop's recorded audio; window and transport stay."},
    {"o.create", "o.create([{seconds=, beats=, fade=, pre=, rec=, db=, pan=, ...}])",
     "A new loop (10 s, or `beats` at the tempo); returns its id. Options as for o.set."},
    {"o.delete", "o.delete(id)", "Deletes the loop and its audio."},
    {"o.get", "o.get([id])",
     "The loop as it plays now: {loop_id, playing, recording, pos, pos_norm, seconds, alloc_seconds, fade, pre, "
     "rec, db, pan, ...}; without id the engine: {in_db, dry_db, wet_db, rv_*, bpm}."},
    {"o.jump", "o.jump(id, seconds)", "Moves the play head to `seconds` of the loop's buffer (crossfaded)."},
    {"o.jumpn", "o.jumpn(id, position)", "Moves the play head to `position` 0..1 of the loop's window."},
    {"o.list", "o.list()", "The ids of all loops, ascending."},
    {"o.loop", "o.loop(n)", "The id of the loop the window and the grid show as number n (1..16)."},
    {"o.play", "o.play(id, on)", "true plays the loop, false stops it."},
    {"o.record", "o.record(id, on)", "true plays and records, false stops recording (the post-roll `fade` follows)."},
    {"o.set", "o.set(id, {seconds=, beats=, fade=, pre=, rec=, db=, pan=, *_slew=}) | o.set({in_db=, ...})",
     "Loop: seconds window length; fade post-roll 0..20 s; pre keep 0..1; rec write 0..1; db -160..12; pan -1..1; "
     "*_slew seconds. Engine: in_db, dry_db, wet_db, rv_predelay ms, rv_in %, rv_lpf/rv_hpf/rv_damp Hz, "
     "rv_mod_freq Hz, rv_mod_depth ms, and *_slew."},
    // clock -----------------------------------------------------------------------
    {"clock.cancel", "clock.cancel(id)", "Stops the coroutine clock.run returned."},
    {"clock.clear", "clock.clear()", "Stops every clock coroutine and forgets the transport callbacks."},
    {"clock.get_beat_sec", "clock.get_beat_sec()", "Seconds per beat at the current tempo."},
    {"clock.get_beats", "clock.get_beats()", "Beats since the clock started (fractional)."},
    {"clock.get_tempo", "clock.get_tempo()", "The clock's tempo in beats per minute."},
    {"clock.internal.set_tempo", "clock.internal.set_tempo(bpm)", "Sets the internal clock's tempo."},
    {"clock.internal.start", "clock.internal.start()", "Starts the internal clock (calls clock.transport.start)."},
    {"clock.internal.stop", "clock.internal.stop()", "Stops the internal clock (calls clock.transport.stop)."},
    {"clock.resume", "clock.resume(id, ...)", "Resumes a clock coroutine by hand, passing values to it."},
    {"clock.run", "clock.run(f, ...)", "Runs f(...) as a clock coroutine; returns its id for clock.cancel."},
    {"clock.set_source", "clock.set_source(source)", "\"internal\" (0) or \"midi\" (1): where the beat comes from."},
    {"clock.sleep", "clock.sleep(seconds)", "Inside clock.run: waits `seconds`."},
    {"clock.sync", "clock.sync(beats[, offset])",
     "Inside clock.run: waits for the next multiple of `beats` (1 = a beat, 4 = a bar of 4/4), plus offset beats."},
    // metro -----------------------------------------------------------------------
    {"metro.clear", "metro.clear()", "Stops every metro."},
    {"metro.event.tick", "metro.event.tick = function(index, stage) end",
     "Called on every tick of every metro; replace it to act on them."},
    {"metro.start", "metro.start(index, seconds[, count[, stage]])",
     "Metro index ticks every `seconds` (> 0); count > 0 ticks in all (default: for ever); stage counts from "
     "`stage` (default 0)."},
    {"metro.stop", "metro.stop(index)", "Stops metro index."},
    // util ------------------------------------------------------------------------
    {"util.acronym", "util.acronym(s)", "The first letter of every word: \"tape loop\" gives \"tl\"."},
    {"util.clamp", "util.clamp(n, min, max)", "n limited to [min, max]."},
    {"util.dbamp", "util.dbamp(db)", "Decibels to a linear amplitude (0 dB gives 1, -inf gives 0)."},
    {"util.degs_to_rads", "util.degs_to_rads(degrees)", "Degrees to radians."},
    {"util.expexp", "util.expexp(slo, shi, dlo, dhi, f)", "Maps f exponentially from [slo, shi] to [dlo, dhi]."},
    {"util.explin", "util.explin(slo, shi, dlo, dhi, f)", "Maps an exponential f in [slo, shi] to linear [dlo, dhi]."},
    {"util.file_exists", "util.file_exists(name)", "True when the file can be opened for reading."},
    {"util.file_size", "util.file_size(filename)", "The file's size in bytes, or nil."},
    {"util.linexp", "util.linexp(slo, shi, dlo, dhi, f)", "Maps a linear f in [slo, shi] to exponential [dlo, dhi]."},
    {"util.linlin", "util.linlin(slo, shi, dlo, dhi, f)", "f mapped linearly from [slo, shi] to [dlo, dhi]; outside, the nearer end."},
    {"util.make_dir", "util.make_dir(path)", "Creates the folder and its parents; true on success."},
    {"util.os_capture", "util.os_capture(cmd[, raw])", "A shell command's output (trimmed to one line unless raw)."},
    {"util.rads_to_degs", "util.rads_to_degs(radians)", "Radians to degrees."},
    {"util.round", "util.round(number[, quant])", "number rounded to the nearest multiple of quant (default 1; halves up)."},
    {"util.round_up", "util.round_up(number[, quant])", "number rounded up to a multiple of quant (default 1)."},
    {"util.s_to_hms", "util.s_to_hms(s)", "Whole seconds as \"h:mm:ss\"."},
    {"util.scandir", "util.scandir(directory)", "The names in a folder (sub-folders end in \"/\"), sorted."},
    {"util.string_starts", "util.string_starts(s, start)", "True when s begins with start."},
    {"util.time", "util.time()", "Seconds from the runtime's steady clock (fractional)."},
    {"util.trim_string_to_width", "util.trim_string_to_width(s, width)",
     "s shortened from the left until it is at most width characters wide."},
    {"util.wrap", "util.wrap(n, min, max)", "n wrapped into the inclusive integer range [min, max]."},
    {"util.wrap_max", "util.wrap_max(n, max)", "n wrapped into [0, max)."},
    // musicutil -------------------------------------------------------------------
    {"musicutil.chord_types_for_note", "musicutil.chord_types_for_note(note_num, key_root, mode)",
     "Names of the chords on note_num whose notes all belong to the key."},
    {"musicutil.freq_to_note_num", "musicutil.freq_to_note_num(freq)", "The nearest note number (0..127) of a frequency in Hz."},
    {"musicutil.freqs_to_note_nums", "musicutil.freqs_to_note_nums(freqs)", "freq_to_note_num for every element."},
    {"musicutil.generate_chord", "musicutil.generate_chord(root_num, chord_type[, inversion])",
     "The chord's note numbers from root_num upwards; inversion moves the lowest notes up an octave."},
    {"musicutil.generate_chord_roman", "musicutil.generate_chord_roman(root_num, scale_type, roman)",
     "The chord a Roman numeral (\"I\", \"vi7\", \"bVII\") names in the scale on root_num."},
    {"musicutil.generate_chord_scale_degree", "musicutil.generate_chord_scale_degree(root_num, mode, degree[, seventh])",
     "The chord in thirds on a 1-based scale degree: three notes, four with seventh."},
    {"musicutil.generate_scale", "musicutil.generate_scale(root_num, scale_type[, octaves])",
     "The scale's note numbers over `octaves` (default 1), root to top root."},
    {"musicutil.generate_scale_of_length", "musicutil.generate_scale_of_length(root_num, scale_type[, length])",
     "`length` notes (default 8) of the scale upwards from root_num."},
    {"musicutil.interval_to_ratio", "musicutil.interval_to_ratio(interval)", "Semitones to a frequency ratio (12 gives 2)."},
    {"musicutil.intervals_to_ratios", "musicutil.intervals_to_ratios(intervals)", "interval_to_ratio for every element."},
    {"musicutil.note_num_to_freq", "musicutil.note_num_to_freq(note_num)", "Hz in equal temperament (69 = 440 Hz)."},
    {"musicutil.note_num_to_name", "musicutil.note_num_to_name(note_num[, include_octave])",
     "\"C\", \"C#\", ...; with include_octave \"C4\" for 60."},
    {"musicutil.note_nums_to_freqs", "musicutil.note_nums_to_freqs(note_nums)", "note_num_to_freq for every element."},
    {"musicutil.note_nums_to_names", "musicutil.note_nums_to_names(note_nums[, include_octave])",
     "note_num_to_name for every element."},
    {"musicutil.ratio_to_interval", "musicutil.ratio_to_interval(ratio)", "A frequency ratio to semitones (2 gives 12)."},
    {"musicutil.ratios_to_intervals", "musicutil.ratios_to_intervals(ratios)", "ratio_to_interval for every element."},
    {"musicutil.snap_note_to_array", "musicutil.snap_note_to_array(note_num, snap_array)",
     "The value of snap_array nearest to note_num."},
    {"musicutil.snap_notes_to_array", "musicutil.snap_notes_to_array(note_nums, snap_array)",
     "snap_note_to_array for every element."},
    // sequins ---------------------------------------------------------------------
    {"sequins.all", "s:all()", "Nested: gives all its values in a row before its parent moves on."},
    {"sequins.bake", "s:bake([n])", "A new plain sequins of the next n values (default: its length); s stays."},
    {"sequins.copy", "s:copy()", "An independent copy in the same state."},
    {"sequins.count", "s:count(n)", "Nested: gives n values in a row before its parent moves on."},
    {"sequins.every", "s:every(n)", "Nested: gives a value only every n-th time it is reached."},
    {"sequins.is_sequins", "sequins.is_sequins(value)", "True when value is a sequins."},
    {"sequins.map", "s:map(fn, ...)", "Every value passes through fn(value, ...) before it is given."},
    {"sequins.new", "sequins.new(t) | sequins(t) | S(t)", "A sequins of the elements of t (tables nest)."},
    {"sequins.peek", "s:peek()", "The current element, without advancing."},
    {"sequins.reset", "s:reset()", "Back to the start, counters cleared (nested too)."},
    {"sequins.select", "s:select(i)", "The next call gives element i."},
    {"sequins.settable", "s:settable(t)", "New elements, same position."},
    {"sequins.step", "s:step(n)", "Advances by n elements per call (n may be a sequins; default 1)."},
    {"sequins.times", "s:times(n)", "Nested: used n times, then passed over until reset."},
    // lattice ---------------------------------------------------------------------
    {"lattice.destroy", "l:destroy()", "Stops the lattice and removes all its sprockets."},
    {"lattice.hard_restart", "l:hard_restart()", "reset(), then starts again on a fresh clock coroutine: the next pulse is the first."},
    {"lattice.new", "lattice:new{[auto=true], [ppqn=96], [enabled=true]}",
     "A stopped lattice; auto drives it from the clock once started, ppqn pulses per quarter note."},
    {"lattice.new_pattern", "l:new_pattern{...}", "The older name of new_sprocket."},
    {"lattice.new_sprocket", "l:new_sprocket{[action=f], [division=1/4], [swing=50], [delay=0], [order=3], [enabled=true]}",
     "A sprocket calling action(pulse) every division of a whole note; swing 0..100, delay 0..1 of a division."},
    {"lattice.pulse", "l:pulse()", "One pulse by hand (auto = false): runs the actions that are due."},
    {"lattice.reset", "l:reset()", "Pulse count back to 0 and every sprocket back to its first division."},
    {"lattice.start", "l:start()", "Starts the lattice (on the clock when auto)."},
    {"lattice.stop", "l:stop()", "Stops the lattice."},
    {"lattice.toggle", "l:toggle()", "Starts a stopped lattice, stops a running one."},
    // sprocket --------------------------------------------------------------------
    {"sprocket.destroy", "sp:destroy()", "Removes the sprocket from its lattice for good."},
    {"sprocket.set_action", "sp:set_action(f)", "The function called on every division: f(pulse)."},
    {"sprocket.set_delay", "sp:set_delay(delay)", "Shifts every action by delay 0..1 of a division."},
    {"sprocket.set_division", "sp:set_division(division)", "The division, a fraction of a whole note (1/4 = a beat)."},
    {"sprocket.set_swing", "sp:set_swing(swing)", "Swing 0..100 (50 straight) moves every second division."},
    {"sprocket.start", "sp:start()", "The sprocket runs its action again."},
    {"sprocket.stop", "sp:stop()", "The sprocket keeps its place but runs no action."},
    {"sprocket.toggle", "sp:toggle()", "Starts a stopped sprocket, stops a running one."},
};

} // namespace

// The array has static storage, so the returned view never dangles and callers may keep it.
std::span<const LuaReferenceEntry> luaReference() noexcept
{
    // The array converts to a span of its full extent, so callers see every entry in the order
    // written, grouped by table.
    return entries;
}

// Like luaReference, a view over static data, in page order.
std::span<const LuaReferenceSection> luaReferenceSections() noexcept
{
    return sections;
}

// Exact, case-sensitive match on the full dotted name as stored. "sequins.all" is found, but the
// signature form "s:all" or the alias "S.new" gives nullptr, because aliases are resolved only for
// sections. If two entries shared a name, the first would win.
const LuaReferenceEntry* findLuaReference(std::string_view name) noexcept
{
    // A linear scan over the array; the sort order noted above is for reading and is not relied on
    // here.
    const auto found =
        std::find_if(std::begin(entries), std::end(entries), [name](const LuaReferenceEntry& e) { return e.name == name; });
    // The pointer refers into the static array and stays valid for the life of the program.
    return found != std::end(entries) ? &*found : nullptr;
}

// Maps the alias globals to the table names used in sections. Any other string comes back
// unchanged, including the canonical names themselves and unknown names. A returned alias target
// is a string literal, but a passed-through result views the caller's buffer and must not outlive
// it.
std::string_view canonicalLuaTable(std::string_view global) noexcept
{
    // The comparison is case-sensitive: "MusicUtil" maps, but "Musicutil" passes through unchanged
    // and then matches no section.
    if (global == "MusicUtil")
        return "musicutil";
    // Only the global S is mapped here; calls written on an instance, such as s:all, never reach
    // this function as a table name.
    if (global == "S")
        return "sequins";
    if (global == "Lattice")
        return "lattice";
    // For example "util" returns "util", and "foo" returns "foo" for the caller to reject.
    return global;
}

// Resolves an alias first and then matches the table name exactly. For example, "S" becomes
// "sequins" and finds the sequins section, "sprocket" matches directly, and "SEQUINS" gives
// nullptr.
const LuaReferenceSection* findLuaReferenceSection(std::string_view table) noexcept
{
    // Without this step, a script that writes MusicUtil or Lattice would get no section help,
    // because sections store only the lower-case names.
    const std::string_view name = canonicalLuaTable(table);
    const auto found = std::find_if(std::begin(sections), std::end(sections),
                                    [name](const LuaReferenceSection& section) { return section.table == name; });
    // As in findLuaReference, the pointer is into static storage or null when nothing matches.
    return found != std::end(sections) ? &*found : nullptr;
}

std::string luaReferenceDetail(const LuaReferenceEntry& entry)
{
    // Copying the signature first gives the string its own storage; the views in the entry point
    // at literals and are never modified.
    std::string detail(entry.signature);
    detail += " \u2014 ";
    detail += entry.doc;
    return detail;
}

// Renders the whole reference as one Markdown page. It writes a title and an intro, then for each
// section a level-two heading, the section intro and a two-column table with one row per entry
// under that table. The inner loop scans every entry for every section, so the page follows array
// order in both tables.
std::string luaReferenceMarkdown()
{
    // Adjacent literals join into one string at compile time; only the title line ends in a blank
    // line, and each section then adds its own leading newline.
    std::string page = "# Live coding reference\n\n"
                       "Every function a VESK script can call. Generated from the runtime's own table (the one "
                       "the editor's completion and hover help show); `make docs` writes it again.\n";
    // Sections appear in the order of the sections array, not alphabetically.
    for (const LuaReferenceSection& section : sections)
    {
        // The leading newline leaves a blank line after the previous table, so the heading is not
        // read as another table row.
        page += "\n## ";
        page += section.title;
        page += "\n\n";
        page += section.intro;
        // This writes the header row and the separator row; without a blank line before them, the
        // intro paragraph would run into the table.
        page += "\n\n| Call | What it does |\n|---|---|\n";
        // The trailing dot keeps a table name from matching longer names that merely begin with
        // the same letters. Without it, "o" would take any entry whose name starts with the letter
        // o.
        const std::string prefix = std::string(section.table) + ".";
        for (const LuaReferenceEntry& entry : entries)
        {
            // substr clamps its length to the string, so a name shorter than the prefix yields a
            // shorter string that fails the comparison instead of throwing.
            if (entry.name.substr(0, prefix.size()) != prefix)
                continue;
            // The copy is edited in place by the loop below. After each "|" is replaced by "\|",
            // the search resumes two characters later, past the inserted backslash and the moved
            // pipe, so the same pipe is not found again. In "sequins.new(t) | sequins(t) | S(t)"
            // the first pipe sits at index 15; it becomes "\|" at 15 and 16, and the next search
            // starts at 17.
            std::string signature(entry.signature);
            // A table cell cannot hold a bare "|".
            for (std::size_t at = signature.find('|'); at != std::string::npos; at = signature.find('|', at + 2))
                signature.replace(at, 1, "\\|");
            // The signature goes inside backticks as code. In a table cell, the escaped pipe still
            // shows as a plain "|".
            page += "| `" + signature + "` | ";
            // Only the signature is escaped; doc text goes into the cell unchanged, so a doc must
            // not contain a bare "|".
            page += entry.doc;
            page += " |\n";
        }
    }
    // Returns the full page text; nothing is written to disk here.
    return page;
}

} // namespace vesk
