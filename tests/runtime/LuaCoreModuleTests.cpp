// The four embedded core modules as scripts use them: util, musicutil,
// sequins and lattice (driven by a stand-in clock the test steps by hand).
#include "LuaRuntime.h"
#include "LuaScriptChecks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vesk
{
namespace
{

class LuaCoreModuleTest : public ::testing::Test
{
protected:
    // Sends the script through test::expectScript on this fixture's runtime; successive calls in
    // one test share that runtime's state, so a global set by one script is still there for the
    // next, as the last test relies on.
    void expect(const std::string& code) { test::expectScript(lua, code); }

    // One runtime per test, since gtest builds a new fixture for each TEST_F; the last test also
    // drives this runtime's clock through setTimeSource and step.
    LuaRuntime lua;
};

TEST_F(LuaCoreModuleTest, UtilNumbers)
{
    // Worked cases: linlin maps 2.5 of 0..10 to 25 of 0..100 and clamps inputs outside the range;
    // linexp at 0.5 between 20 and 20000 gives their geometric mean 20*sqrt(1000), and explin
    // reverses it; dbamp(-20) is 10^(-20/20) = 0.1; wrap(1e15 + 3, 0, 9) spans ten values and 1e15
    // is a multiple of ten, so the result is 3; round(-2.5) gives -2 because halves go up, not
    // away from zero.
    expect(R"(
        expect_eq(util.clamp(5, 0, 3), 3, 'clamp high')
        expect_eq(util.clamp(-1, 0, 3), 0, 'clamp low')
        expect_eq(util.linlin(0, 10, 0, 100, 2.5), 25.0, 'linlin')
        expect_eq(util.linlin(0, 10, 0, 100, -4), 0, 'linlin below the range')
        expect_eq(util.linlin(0, 10, 0, 100, 40), 100, 'linlin above the range')
        expect_near(util.linexp(0, 1, 20, 20000, 0.5), 20 * math.sqrt(1000), 1e-9, 'linexp')
        expect_near(util.explin(20, 20000, 0, 1, 20 * math.sqrt(1000)), 0.5, 1e-12, 'explin')
        expect_near(util.expexp(1, 100, 10, 1000, 10), 100, 1e-9, 'expexp')
        expect_near(util.round(3.14159, 0.01), 3.14, 1e-12, 'round to a step')
        expect_eq(util.round(2.5), 3, 'round half up')
        expect_eq(util.round(-2.5), -2, 'round half up below 0')
        expect_eq(util.round(7.3, 0), 7.3, 'round with step 0')
        expect_eq(util.round_up(2.1), 3, 'round_up')
        expect_eq(util.round_up(10, 4), 12, 'round_up to a step')
        expect_eq(util.wrap(13, 1, 12), 1, 'wrap above')
        expect_eq(util.wrap(0, 1, 12), 12, 'wrap below')
        expect_eq(util.wrap(-1, 0, 3), 3, 'wrap negative')
        expect_eq(util.wrap(1e15 + 3, 0, 9), 3, 'wrap of a far value is immediate')
        expect_eq(select(1, pcall(util.wrap, 1, 5, 2)), false, 'wrap with max < min')
        expect_eq(util.wrap_max(5, 4), 1, 'wrap_max')
        expect_eq(util.wrap_max(-1, 4), 3, 'wrap_max negative')
        expect_eq(util.dbamp(0), 1.0, 'dbamp 0 dB')
        expect_near(util.dbamp(-20), 0.1, 1e-15, 'dbamp -20 dB')
        expect_eq(util.dbamp(-math.huge), 0.0, 'dbamp -inf')
        expect_near(util.degs_to_rads(180), math.pi, 1e-15, 'degs_to_rads')
        expect_near(util.rads_to_degs(math.pi / 2), 90, 1e-12, 'rads_to_degs')
    )");
}

TEST_F(LuaCoreModuleTest, UtilStringsAndTime)
{
    // s_to_hms splits 3725 into 1 h (3600) + 2 min (120) + 5 s and prints h:mm:ss, dropping any
    // fraction; trim_string_to_width keeps the last characters, so 'abcdef' at width 3 becomes
    // 'def'.
    expect(R"(
        expect_eq(util.s_to_hms(3725), '1:02:05', 's_to_hms')
        expect_eq(util.s_to_hms(59.9), '0:00:59', 's_to_hms drops fractions')
        expect_eq(util.acronym('tape loop engine'), 'tle', 'acronym')
        expect_eq(util.string_starts('vesk loop', 'vesk'), true, 'string_starts')
        expect_eq(util.string_starts('vesk', 'loop'), false, 'string_starts mismatch')
        -- the runtime measures text by its length in characters
        expect_eq(util.trim_string_to_width('abcdef', 3), 'def', 'trim_string_to_width')
        expect_eq(util.trim_string_to_width('ab', 3), 'ab', 'trim of a short string')
        local t0 = util.time()
        local t1 = util.time()
        expect_eq(type(t0), 'number', 'time')
        expect_eq(t1 >= t0, true, 'time does not go back')
    )");
}

TEST_F(LuaCoreModuleTest, UtilFilesAndShell)
{
    // The name from os.tmpname is removed at once so that make_dir has to create every folder of
    // the path; the space and apostrophe in the folder name make a path that would need quoting on
    // a shell command line.
    expect(R"(
        local base = os.tmpname()
        os.remove(base)
        local dir = base .. " it's here"
        expect_eq(util.make_dir(dir .. '/sub/deeper'), true, 'make_dir')
        local f = assert(io.open(dir .. '/file.txt', 'w'))
        f:write('12345')
        f:close()
        expect_eq(util.file_exists(dir .. '/file.txt'), true, 'file_exists')
        expect_eq(util.file_exists(dir .. '/missing.txt'), false, 'file_exists missing')
        expect_eq(util.file_size(dir .. '/file.txt'), 5, 'file_size')
        expect_eq(util.file_size(dir .. '/missing.txt'), nil, 'file_size missing')
        expect_eq(util.scandir(dir), {'file.txt', 'sub/'}, 'scandir')
        expect_eq(util.scandir(dir .. '/missing'), {}, 'scandir missing')
        expect_eq(util.os_capture("printf ' a\\nb '"), 'a b', 'os_capture')
        expect_eq(util.os_capture("printf ' a\\nb '", true), ' a\nb ', 'os_capture raw')
        os.execute("rm -r '" .. base .. " it'\\''s here'")
        expect_eq(util.file_exists(dir .. '/file.txt'), false, 'clean-up')
    )");
}

TEST_F(LuaCoreModuleTest, MusicUtilScales)
{
    // A scale runs one octave including its top note, so C major has 8 notes and two octaves have
    // 15, ending at 60 + 24 = 84; names match regardless of case, by alternate name or by index;
    // generate_scale_of_length counts notes, so a 5-note pentatonic asked for 7 runs on to 72 and
    // 75; from 120, the note after 127 would be 129, so the scale stops.
    expect(R"(
        expect_eq(MusicUtil.generate_scale(60, 'major'), {60, 62, 64, 65, 67, 69, 71, 72},
                  'C major')
        expect_eq(MusicUtil.generate_scale(60, 'Ionian'), MusicUtil.generate_scale(60, 1),
                  'by alt name and index')
        local two = MusicUtil.generate_scale(60, 'Major', 2)
        expect_eq(#two, 15, 'two octaves')
        expect_eq(two[15], 84, 'top of two octaves')
        expect_eq(MusicUtil.generate_scale_of_length(60, 'minor pentatonic', 7),
                  {60, 63, 65, 67, 70, 72, 75}, 'pentatonic of length 7')
        expect_eq(MusicUtil.generate_scale(57, 'natural minor'),
                  {57, 59, 60, 62, 64, 65, 67, 69}, 'A minor')
        expect_eq(MusicUtil.generate_scale(120, 'major'), {120, 122, 124, 125, 127}, 'stops at 127')
        local ok, message = pcall(MusicUtil.generate_scale, 60, 'nope')
        expect_eq(ok, false, 'unknown scale')
        expect_eq(message:find('unknown scale: nope', 1, true) ~= nil, true, message)
    )");
}

TEST_F(LuaCoreModuleTest, MusicUtilChords)
{
    // An inversion lifts the lowest notes an octave: C major 60,64,67 in first inversion becomes
    // 64,67,72; an inversion of 9 on a triad gives the same notes as the second; for 124 the third
    // and fifth (128, 131) are above 127 and are dropped.
    expect(R"(
        expect_eq(MusicUtil.generate_chord(60, 'Major 7'), {60, 64, 67, 71}, 'Cmaj7')
        expect_eq(MusicUtil.generate_chord(60, 'dom7'), {60, 64, 67, 70}, 'C7 by alt name')
        expect_eq(MusicUtil.generate_chord(60, 'major', 1), {64, 67, 72}, 'first inversion')
        expect_eq(MusicUtil.generate_chord(60, 'min', 2), {67, 72, 75}, 'second inversion')
        expect_eq(MusicUtil.generate_chord(60, 'major', 9), {67, 72, 76},
                  'inversion limited to the size')
        expect_eq(MusicUtil.generate_chord(124, 'major'), {124}, 'notes above 127 dropped')

        local cases = {
          {60, 'major', 'I', {60, 64, 67}},
          {60, 'major', 'ii', {62, 65, 69}},
          {60, 'major', 'V7', {67, 71, 74, 77}},
          {60, 'major', 'viio', {71, 74, 77}},
          {60, 'major', 'viio7', {71, 74, 77, 80}},
          {60, 'major', 'viiø7', {71, 74, 77, 81}},
          {60, 'major', 'IVmaj7', {65, 69, 72, 76}},
          {60, 'major', 'ii7', {62, 65, 69, 72}},
          {60, 'major', 'I6', {64, 67, 72}},
          {60, 'major', 'I64', {67, 72, 76}},
          {60, 'major', 'V65', {71, 74, 77, 79}},
          {60, 'major', 'bVII', {70, 74, 77}},
          {60, 'major', 'III+', {64, 68, 72}},
          {57, 'minor', 'i', {57, 60, 64}},
          {57, 'minor', 'V', {64, 68, 71}},
        }
        for _, c in ipairs(cases) do
          expect_eq(MusicUtil.generate_chord_roman(c[1], c[2], c[3]), c[4], 'roman ' .. c[3])
        end
        expect_eq(pcall(MusicUtil.generate_chord_roman, 60, 'major', 'X'), false, 'bad numeral')
        expect_eq(pcall(MusicUtil.generate_chord_roman, 60, 'major', 'Vq'), false, 'bad suffix')

        local degree = MusicUtil.generate_chord_scale_degree
        expect_eq(degree(60, 'major', 2, false), {62, 65, 69}, 'degree ii')
        expect_eq(degree(60, 'major', 5, true), {67, 71, 74, 77}, 'degree V7')
        expect_eq(degree(60, 'major', 7, true), {71, 74, 77, 81}, 'degree vii7')

        local function has(list, name)
          for _, v in ipairs(list) do if v == name then return true end end
          return false
        end
        local on_d = MusicUtil.chord_types_for_note(62, 60, 'major')
        expect_eq(has(on_d, 'Minor') and has(on_d, 'Minor 7'), true, 'D minor chords in C major')
        expect_eq(has(on_d, 'Major'), false, 'no D major in C major')
        local on_g = MusicUtil.chord_types_for_note(67, 60, 'major')
        expect_eq(has(on_g, 'Dominant 7'), true, 'G7 in C')
    )");
}

TEST_F(LuaCoreModuleTest, MusicUtilNamesAndConversions)
{
    // The octave number is floor(n / 12) - 1, so 60 is C4 and 0 is C-1; frequency is 440 * 2^((n -
    // 69) / 12), so 57 gives 220; freq_to_note_num rounds to the nearest note and keeps the result
    // within 0..127; a ratio is 2^(i / 12), and a pure fifth of 1.5 is about 7.02 semitones;
    // snap_note_to_array takes the lower note on a tie (61 lies between 60 and 62).
    expect(R"(
        expect_eq(MusicUtil.note_num_to_name(60, true), 'C4', 'middle C')
        expect_eq(MusicUtil.note_num_to_name(61), 'C#', 'without octave')
        expect_eq(MusicUtil.note_num_to_name(69, true), 'A4', 'A4')
        expect_eq(MusicUtil.note_num_to_name(0, true), 'C-1', 'lowest note')
        expect_eq(MusicUtil.note_nums_to_names({60, 64, 67}), {'C', 'E', 'G'}, 'names')
        expect_eq(MusicUtil.note_num_to_freq(69), 440.0, 'note 69 is 440 Hz')
        expect_eq(MusicUtil.note_num_to_freq(57), 220.0, 'an octave down')
        expect_near(MusicUtil.note_num_to_freq(60), 261.6255653005986, 1e-9, 'middle C in Hz')
        expect_eq(MusicUtil.note_nums_to_freqs({69, 81}), {440.0, 880.0}, 'freqs')
        expect_eq(MusicUtil.freq_to_note_num(440), 69, 'A4 back')
        expect_eq(MusicUtil.freq_to_note_num(261.63), 60, 'nearest note')
        expect_eq(MusicUtil.freq_to_note_num(0), 0, 'no frequency')
        expect_eq(MusicUtil.freq_to_note_num(1e6), 127, 'limited to 127')
        expect_eq(MusicUtil.freqs_to_note_nums({220, 880}), {57, 81}, 'note nums')
        expect_eq(MusicUtil.interval_to_ratio(12), 2.0, 'octave ratio')
        expect_near(MusicUtil.interval_to_ratio(7), 1.4983070768766815, 1e-12, 'fifth ratio')
        expect_eq(MusicUtil.ratio_to_interval(2), 12.0, 'octave interval')
        expect_near(MusicUtil.ratio_to_interval(1.5), 7.019550008653874, 1e-12, 'pure fifth')
        expect_eq(MusicUtil.intervals_to_ratios({0, 12, 24}), {1.0, 2.0, 4.0}, 'ratios')
        expect_eq(MusicUtil.ratios_to_intervals({1, 4}), {0.0, 24.0}, 'intervals')
        expect_eq(MusicUtil.snap_note_to_array(61, {60, 62, 64}), 60, 'tie goes to the lower')
        expect_eq(MusicUtil.snap_note_to_array(63.4, {60, 62, 64}), 64, 'nearest')
        expect_eq(MusicUtil.snap_notes_to_array({59, 65, 70}, {60, 62, 64}), {60, 64, 64},
                  'snap all')
    )");
}

TEST_F(LuaCoreModuleTest, SequinsStepsAndNests)
{
    // A nested sequins moves one step each time its parent reaches it, so S{1, S{2, 3}} gives 1,
    // 2, 1, 3, and a plain table is nested in the same way; step(2) over five items visits 1, 3, 5
    // and then wraps to 2, 4; with a sequins as the step, steps of 1, 2, 1 go 1 -> 2 -> 4 -> 1.
    expect(R"(
        expect_eq(take(S{1, 2, 3}, 5), {1, 2, 3, 1, 2}, 'cycle')
        expect_eq(take(S{1, S{2, 3}}, 6), {1, 2, 1, 3, 1, 2}, 'nested')
        expect_eq(take(S{1, {2, 3}}, 4), {1, 2, 1, 3}, 'plain table nests')
        expect_eq(take(S{1, S{2, S{3, 4}}}, 8), {1, 2, 1, 3, 1, 2, 1, 4}, 'two levels')
        expect_eq(take(S{1, 2, 3, 4, 5}:step(2), 5), {1, 3, 5, 2, 4}, 'step 2')
        expect_eq(take(S{1, 2, 3}:step(-1), 4), {1, 3, 2, 1}, 'step backwards')
        expect_eq(take(S{1, 2, 3, 4}:step(S{1, 2}), 4), {1, 2, 4, 1}, 'step from a sequins')
        expect_eq(take(sequins.new{'a', 'b'}, 3), {'a', 'b', 'a'}, 'sequins.new')
        expect_eq(#S{1, 2, 3}, 3, 'length')
        local s = S{1, 2, 3}
        s[2] = 5
        expect_eq(s[2], 5, 'index')
        expect_eq(take(s, 3), {1, 5, 3}, 'changed element')
        s:settable{7, 8}
        expect_eq(take(s, 2), {7, 8}, 'settable keeps the position')
    )");
}

TEST_F(LuaCoreModuleTest, SequinsFlowModifiers)
{
    // every(2) lets the nested sequins play only on every second visit, and the parent gives its
    // next value in the skipped turns; count(2) plays two of its values in a row; all() plays
    // through all of its values; times(2) plays on the first two visits only; once every nested
    // sequins is used up, a call returns nil.
    expect(R"(
        expect_eq(take(S{1, S{2, 3}:every(2)}, 6), {1, 1, 2, 1, 1, 3}, 'every 2')
        expect_eq(take(S{1, S{2, 3, 4}:count(2)}, 6), {1, 2, 3, 1, 4, 2}, 'count 2')
        expect_eq(take(S{1, S{2, 3}:all()}, 6), {1, 2, 3, 1, 2, 3}, 'all')
        expect_eq(take(S{1, S{2}:times(2)}, 7), {1, 2, 1, 2, 1, 1, 1}, 'times 2')
        expect_eq(take(S{S{1}:times(1), S{2}:times(1)}, 3), {1, 2, nil}, 'everything used up')
        local ok = pcall(function() return S{1}:every(0) end)
        expect_eq(ok, false, 'every needs n >= 1')
    )");
}

TEST_F(LuaCoreModuleTest, SequinsArithmetic)
{
    // The operation applies to each value, and a sequins operand moves along with it: S{1, 2} *
    // S{1, 10} gives 1*1 and 2*10; operations apply in the order they are written, (1 + 1) * 2 =
    // 4; map passes each value, its extra argument 3 as k, giving 3 and 6.
    expect(R"(
        expect_eq(take(S{1, 2} + 10, 3), {11, 12, 11}, 'add')
        expect_eq(take(S{5, 6} - 1, 2), {4, 5}, 'subtract')
        expect_eq(take(10 - S{1, 2}, 2), {9, 8}, 'number minus sequins')
        expect_eq(take(S{1, 2} * S{1, 10}, 4), {1, 20, 1, 20}, 'multiply by a sequins')
        expect_eq(take(S{4, 9} / 2, 2), {2.0, 4.5}, 'divide')
        expect_eq(take(S{7, 8} % 3, 2), {1, 2}, 'modulo')
        expect_eq(take((S{1, 2} + 1) * 2, 2), {4, 6}, 'chained in order')
        expect_eq(take(S{1, 2}:map(function(v, k) return v * k end, 3), 2), {3, 6}, 'map')
        local s = S{60, 62}
        local t = s + 12
        expect_eq(rawequal(s, t), true, 'a transformer changes and returns the sequins')
    )");
}

TEST_F(LuaCoreModuleTest, SequinsPositionCopyAndBake)
{
    // select(4) sets where the next call starts, and the following call wraps to 1; peek returns
    // the value at the current position without moving, which is the first value before any call;
    // bake(4) makes a new sequins of four precomputed values, and bake moves neither the source
    // nor a sequins used as an operand.
    expect(R"(
        local s = S{1, 2, 3, 4}
        s()
        expect_eq(s:select(4)(), 4, 'select')
        expect_eq(s(), 1, 'after select')

        local n = S{1, S{2, 3}}
        expect_eq(take(n, 3), {1, 2, 1}, 'before reset')
        n:reset()
        expect_eq(take(n, 2), {1, 2}, 'reset reaches nested sequins')

        local c0 = S{1, 2, 3}
        expect_eq(c0:peek(), 1, 'peek before the first call')
        c0()
        local c1 = c0:copy()
        expect_eq(c1(), 2, 'copy continues from the same place')
        expect_eq(c0(), 2, 'the original is not moved by its copy')
        expect_eq(c0:peek(), 2, 'peek does not advance')
        expect_eq(c0:peek(), 2, 'peek twice')

        local b0 = S{1, 2, 3}
        local baked = b0:bake(4)
        expect_eq(take(baked, 4), {1, 2, 3, 1}, 'bake')
        expect_eq(b0(), 1, 'bake leaves the source untouched')
        local b1 = S{1, 2} + S{0, 10}
        expect_eq(take(b1:bake(), 2), {1, 12}, 'bake with a transformer')
        expect_eq(b1(), 1, 'the transformer operand was not moved by bake')
    )");
}

// A stand-in clock: clock.run starts the coroutine, clock.sync yields, and
// pulses(n) resumes it n times, one lattice pulse each.
constexpr const char* standInClock = R"(
    clock = {runs = 0, cancelled = {}}
    function clock.run(f)
      clock.co = coroutine.create(f)
      clock.runs = clock.runs + 1
      assert(coroutine.resume(clock.co))
      return 100 + clock.runs
    end
    function clock.sync(beats)
      clock.synced = beats
      return coroutine.yield()
    end
    function clock.cancel(id)
      clock.cancelled[#clock.cancelled + 1] = id
    end
    function pulses(n)
      for _ = 1, n do assert(coroutine.resume(clock.co)) end
    end
    function recorder()
      local fired = {}
      return fired, function(t) fired[#fired + 1] = t end
    end
)";

TEST_F(LuaCoreModuleTest, LatticeSprocketsFireOnTheirDivision)
{
    // Divisions are fractions of a whole note and a beat is a quarter note, so at ppqn 96 a
    // sixteenth is 24 pulses and a quarter 96; in 200 pulses the sixteenths land on 1, 25, ...,
    // 193, which is 9 firings.
    expect(std::string(standInClock) + R"(
        local l = Lattice:new{ppqn = 96}
        local sixteenths, on_sixteenth = recorder()
        local quarters, on_quarter = recorder()
        l:new_sprocket{division = 1/16, action = on_sixteenth}
        l:new_sprocket{division = 1/4, action = on_quarter}
        l:start()
        expect_eq(clock.runs, 1, 'start runs one clock coroutine')
        expect_eq(clock.synced, 1/96, 'one pulse is 1/ppqn beats')
        pulses(200)
        expect_eq(sixteenths[1], 1, 'first sixteenth on the first pulse')
        expect_eq(sixteenths[2], 25, 'sixteenths every 24 pulses')
        expect_eq(#sixteenths, 9, 'sixteenths in 200 pulses')
        expect_eq(quarters, {1, 97, 193}, 'quarters every 96 pulses')
        expect_eq(l.transport, 200, 'pulse count')
    )");
}

TEST_F(LuaCoreModuleTest, LatticeSwingDelayAndOrder)
{
    // A quarter is 96 pulses; delay 0.5 of a quarter is 48 pulses, so the delayed sprocket fires
    // on 49 and 145; sprockets with a lower order value fire earlier in the same pulse, whatever
    // order they were created in.
    expect(std::string(standInClock) + R"(
        local l = Lattice:new{ppqn = 96}
        local swung, on_swung = recorder()
        local delayed, on_delayed = recorder()
        l:new_sprocket{division = 1/8, swing = 75, action = on_swung}
        l:new_sprocket{division = 1/4, delay = 0.5, action = on_delayed}
        local order = {}
        local function note(name) return function() order[#order + 1] = name end end
        l:new_sprocket{division = 1/4, order = 5, action = note('last')}
        l:new_sprocket{division = 1/4, order = 1, action = note('first')}
        l:start()
        pulses(170)
        -- an eighth is 48 pulses; swing 75 makes the pairs 72 + 24
        expect_eq(swung, {1, 73, 97, 169}, 'swing')
        expect_eq(delayed, {49, 145}, 'half a quarter late')
        expect_eq({order[1], order[2]}, {'first', 'last'}, 'lower order first')
    )");
}

TEST_F(LuaCoreModuleTest, LatticeTransportControls)
{
    expect(std::string(standInClock) + R"(
        local l = Lattice:new{ppqn = 4}
        local fired, on_fire = recorder()
        local s = l:new_sprocket{division = 1/4, action = on_fire}
        l:start()
        pulses(5)
        expect_eq(fired, {1, 5}, 'running')
        l:stop()
        pulses(8)
        expect_eq(l.transport, 5, 'a stopped lattice ignores pulses')
        l:toggle()
        expect_eq(clock.runs, 1, 'starting again reuses the coroutine')
        pulses(4)
        expect_eq(fired, {1, 5, 9}, 'resumed where it stopped')

        s:stop()
        pulses(4)
        expect_eq(#fired, 3, 'a stopped sprocket stays silent')
        s:start()
        s:set_division(1/2)
        pulses(8)
        expect_eq(fired[#fired], 21, 'new division')

        l:hard_restart()
        expect_eq(clock.cancelled, {101}, 'hard_restart cancels the old coroutine')
        expect_eq(clock.runs, 2, 'and starts a new one')
        expect_eq(l.transport, 0, 'pulse count reset')
        pulses(1)
        expect_eq(fired[#fired], 1, 'the sprocket starts over')

        s:destroy()
        pulses(16)
        expect_eq(fired[#fired], 1, 'a destroyed sprocket never runs')
        l:destroy()
        expect_eq(clock.cancelled, {101, 102}, 'destroy cancels the coroutine')

        local manual = Lattice:new{auto = false, ppqn = 2}
        local ticks, on_tick = recorder()
        manual:new_sprocket{division = 1/4, action = on_tick}
        manual:pulse()
        manual:pulse()
        manual:pulse()
        expect_eq(ticks, {1, 3}, 'pulsed by hand')
        expect_eq(clock.runs, 2, 'no coroutine without auto')
    )");
}

// The lattice on the runtime's own clock, with time driven by the test: a
// pulse is 1/ppqn beats, so at 120 bpm and ppqn 4 one pulse is 125 ms.
TEST_F(LuaCoreModuleTest, LatticeRunsOnTheRuntimeClock)
{
    // 120 bpm is 500 ms per beat, and a quarter of that is 125 ms, held here in nanoseconds.
    constexpr std::int64_t pulseNs = 125'000'000;
    // Each step lands a millisecond past the pulse, clear of rounding at the
    // beat boundary.
    constexpr std::int64_t marginNs = 1'000'000;
    // The lambda captures now by reference, so it reads whatever value the loop has set when the
    // runtime asks for the time.
    std::int64_t now = 0;
    lua.setTimeSource([&now] { return now; });
    expect(R"(
        fired = {}
        local l = Lattice:new{ppqn = 4}
        l:new_sprocket{division = 1/4, action = function(t) fired[#fired + 1] = t end}
        l:start()
    )");
    // Sixteen pulses at ppqn 4 are four beats, so the quarter sprocket should fire on pulses 1, 5,
    // 9 and 13.
    for (int pulse = 1; pulse <= 16; ++pulse)
    {
        // At pulse 16 this is 16 * 125 ms + 1 ms = 2.001 s.
        now = pulse * pulseNs + marginNs;
        lua.step();
    }
    // At 0.5 s per beat, 2.001 s is 4.002 beats, which is why the check expects 4.002 rather than
    // 4.
    expect(R"(
        expect_eq(fired, {1, 5, 9, 13}, 'one action per beat, on the first pulse of each')
        expect_near(clock.get_beats(), 4.002, 1e-9, '16 pulses are 4 beats')
    )");
}

} // namespace
} // namespace vesk
