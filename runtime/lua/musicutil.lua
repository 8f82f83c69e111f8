-- musicutil: scales, chords, note names and pitch conversions for scripts.
-- Embedded in the runtime; the globals `musicutil` and `MusicUtil` hold it.
--
-- Notes are MIDI note numbers (60 = middle C = "C4", 69 = A4 = 440 Hz).
-- Scale and chord types are looked up by name (any case, alternative names
-- too) or by their index in MusicUtil.SCALES / MusicUtil.CHORDS.

local MusicUtil = {}

MusicUtil.NOTE_NAMES = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }

-- Every scale lists its steps above the root up to and including the octave.
MusicUtil.SCALES = {
  { name = "Major", alt_names = { "Ionian" }, intervals = { 0, 2, 4, 5, 7, 9, 11, 12 } },
  { name = "Natural Minor", alt_names = { "Minor", "Aeolian" },
    intervals = { 0, 2, 3, 5, 7, 8, 10, 12 } },
  { name = "Harmonic Minor", intervals = { 0, 2, 3, 5, 7, 8, 11, 12 } },
  { name = "Melodic Minor", intervals = { 0, 2, 3, 5, 7, 9, 11, 12 } },
  { name = "Dorian", intervals = { 0, 2, 3, 5, 7, 9, 10, 12 } },
  { name = "Phrygian", intervals = { 0, 1, 3, 5, 7, 8, 10, 12 } },
  { name = "Lydian", intervals = { 0, 2, 4, 6, 7, 9, 11, 12 } },
  { name = "Mixolydian", intervals = { 0, 2, 4, 5, 7, 9, 10, 12 } },
  { name = "Locrian", intervals = { 0, 1, 3, 5, 6, 8, 10, 12 } },
  { name = "Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 12 } },
  { name = "Major Pentatonic", alt_names = { "Gagaku Ryo Sen Pou" },
    intervals = { 0, 2, 4, 7, 9, 12 } },
  { name = "Minor Pentatonic", alt_names = { "Zokugaku Yo Sen Pou" },
    intervals = { 0, 3, 5, 7, 10, 12 } },
  { name = "Major Bebop", intervals = { 0, 2, 4, 5, 7, 8, 9, 11, 12 } },
  { name = "Altered Scale", alt_names = { "Super Locrian" },
    intervals = { 0, 1, 3, 4, 6, 8, 10, 12 } },
  { name = "Dorian Bebop", intervals = { 0, 2, 3, 4, 5, 7, 9, 10, 12 } },
  { name = "Mixolydian Bebop", alt_names = { "Dominant Bebop" },
    intervals = { 0, 2, 4, 5, 7, 9, 10, 11, 12 } },
  { name = "Blues Scale", alt_names = { "Blues" }, intervals = { 0, 3, 5, 6, 7, 10, 12 } },
  { name = "Diminished Whole Half", intervals = { 0, 2, 3, 5, 6, 8, 9, 11, 12 } },
  { name = "Diminished Half Whole", intervals = { 0, 1, 3, 4, 6, 7, 9, 10, 12 } },
  { name = "Neapolitan Major", intervals = { 0, 1, 3, 5, 7, 9, 11, 12 } },
  { name = "Hungarian Major", intervals = { 0, 3, 4, 6, 7, 9, 10, 12 } },
  { name = "Harmonic Major", intervals = { 0, 2, 4, 5, 7, 8, 11, 12 } },
  { name = "Hungarian Minor", alt_names = { "Double Harmonic Minor" },
    intervals = { 0, 2, 3, 6, 7, 8, 11, 12 } },
  { name = "Lydian Minor", intervals = { 0, 2, 4, 6, 7, 8, 10, 12 } },
  { name = "Neapolitan Minor", intervals = { 0, 1, 3, 5, 7, 8, 11, 12 } },
  { name = "Major Locrian", intervals = { 0, 2, 4, 5, 6, 8, 10, 12 } },
  { name = "Leading Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 11, 12 } },
  { name = "Six Tone Symmetrical", intervals = { 0, 1, 4, 5, 8, 9, 12 } },
  { name = "Balinese", intervals = { 0, 1, 3, 7, 8, 12 } },
  { name = "Persian", intervals = { 0, 1, 4, 5, 6, 8, 11, 12 } },
  { name = "East Indian Purvi", intervals = { 0, 1, 4, 6, 7, 8, 11, 12 } },
  { name = "Oriental", intervals = { 0, 1, 4, 5, 6, 9, 10, 12 } },
  { name = "Double Harmonic", alt_names = { "Byzantine" },
    intervals = { 0, 1, 4, 5, 7, 8, 11, 12 } },
  { name = "Enigmatic", intervals = { 0, 1, 4, 6, 8, 10, 11, 12 } },
  { name = "Overtone", alt_names = { "Lydian Dominant" },
    intervals = { 0, 2, 4, 6, 7, 9, 10, 12 } },
  { name = "Eight Tone Spanish", intervals = { 0, 1, 3, 4, 5, 6, 8, 10, 12 } },
  { name = "Prometheus", intervals = { 0, 2, 4, 6, 9, 10, 12 } },
  { name = "Hirajoshi", intervals = { 0, 2, 3, 7, 8, 12 } },
  { name = "In Sen Pou", intervals = { 0, 1, 5, 7, 10, 12 } },
  { name = "Chromatic", intervals = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
}

-- Chords list their notes above the root.
MusicUtil.CHORDS = {
  { name = "Major", alt_names = { "Maj" }, intervals = { 0, 4, 7 } },
  { name = "Major 6", alt_names = { "Maj6" }, intervals = { 0, 4, 7, 9 } },
  { name = "Major 7", alt_names = { "Maj7" }, intervals = { 0, 4, 7, 11 } },
  { name = "Major 69", alt_names = { "Maj69" }, intervals = { 0, 4, 7, 9, 14 } },
  { name = "Major 9", alt_names = { "Maj9" }, intervals = { 0, 4, 7, 11, 14 } },
  { name = "Major 11", alt_names = { "Maj11" }, intervals = { 0, 4, 7, 11, 14, 17 } },
  { name = "Major 13", alt_names = { "Maj13" }, intervals = { 0, 4, 7, 11, 14, 17, 21 } },
  { name = "Dominant 7", alt_names = { "Dom7", "7" }, intervals = { 0, 4, 7, 10 } },
  { name = "Ninth", alt_names = { "9" }, intervals = { 0, 4, 7, 10, 14 } },
  { name = "Eleventh", alt_names = { "11" }, intervals = { 0, 4, 7, 10, 14, 17 } },
  { name = "Thirteenth", alt_names = { "13" }, intervals = { 0, 4, 7, 10, 14, 17, 21 } },
  { name = "Augmented", alt_names = { "Aug" }, intervals = { 0, 4, 8 } },
  { name = "Augmented 7", alt_names = { "Aug7" }, intervals = { 0, 4, 8, 10 } },
  { name = "Sus4", alt_names = { "Sus" }, intervals = { 0, 5, 7 } },
  { name = "Seventh sus4", alt_names = { "7sus4" }, intervals = { 0, 5, 7, 10 } },
  { name = "Minor Major 7", alt_names = { "MinMaj7" }, intervals = { 0, 3, 7, 11 } },
  { name = "Minor", alt_names = { "Min" }, intervals = { 0, 3, 7 } },
  { name = "Minor 6", alt_names = { "Min6" }, intervals = { 0, 3, 7, 9 } },
  { name = "Minor 7", alt_names = { "Min7" }, intervals = { 0, 3, 7, 10 } },
  { name = "Minor 69", alt_names = { "Min69" }, intervals = { 0, 3, 7, 9, 14 } },
  { name = "Minor 9", alt_names = { "Min9" }, intervals = { 0, 3, 7, 10, 14 } },
  { name = "Minor 11", alt_names = { "Min11" }, intervals = { 0, 3, 7, 10, 14, 17 } },
  { name = "Minor 13", alt_names = { "Min13" }, intervals = { 0, 3, 7, 10, 14, 17, 21 } },
  { name = "Diminished", alt_names = { "Dim" }, intervals = { 0, 3, 6 } },
  { name = "Diminished 7", alt_names = { "Dim7" }, intervals = { 0, 3, 6, 9 } },
  { name = "Half Diminished 7", alt_names = { "Min7b5" }, intervals = { 0, 3, 6, 10 } },
}

-- MIDI's highest note number.
local MAX_NOTE = 127
local OCTAVE = 12

-- The entry of `list` for `kind`: an entry itself, an index, or a name (any
-- case, alternative names too). An unknown kind is an error that names it.
local function lookup(list, kind, what)
  if type(kind) == "table" and kind.intervals then return kind end
  if type(kind) == "number" then
    local entry = list[math.tointeger(kind) or 0]
    if entry then return entry end
  elseif type(kind) == "string" then
    local wanted = string.lower(kind)
    for _, entry in ipairs(list) do
      if string.lower(entry.name) == wanted then return entry end
      for _, alt in ipairs(entry.alt_names or {}) do
        if string.lower(alt) == wanted then return entry end
      end
    end
  end
  error("unknown " .. what .. ": " .. tostring(kind), 3)
end

-- The index-th note (1-based, any number of octaves up) of the scale on root.
local function scale_note(scale, root, index)
  local steps = scale.intervals
  local per_octave = #steps - 1 -- the last step is the octave itself
  local octave = (index - 1) // per_octave
  return root + octave * steps[#steps] + steps[(index - 1) % per_octave + 1]
end

local function clamp(n, lo, hi)
  return math.min(hi, math.max(lo, n))
end

local function map(list, fn, ...)
  local out = {}
  for i, value in ipairs(list) do
    out[i] = fn(value, ...)
  end
  return out
end

-- Scales --------------------------------------------------------------------

--- `length` notes (default 8) of the scale upwards from root_num, repeating
--- its pattern by octaves; stops before the first note above 127.
function MusicUtil.generate_scale_of_length(root_num, scale_type, length)
  length = length or 8
  local scale = lookup(MusicUtil.SCALES, scale_type, "scale")
  local out = {}
  for i = 1, length do
    local note = scale_note(scale, root_num, i)
    if note > MAX_NOTE then break end
    out[i] = note
  end
  return out
end

--- The scale over `octaves` octaves (default 1), root to top root inclusive.
function MusicUtil.generate_scale(root_num, scale_type, octaves)
  octaves = octaves or 1
  local scale = lookup(MusicUtil.SCALES, scale_type, "scale")
  return MusicUtil.generate_scale_of_length(root_num, scale, octaves * (#scale.intervals - 1) + 1)
end

-- Chords --------------------------------------------------------------------

--- The chord's notes from root_num upwards; each inversion step (default 0,
--- at most one less than the chord's size) moves the lowest note up an
--- octave. Notes above 127 are left out.
function MusicUtil.generate_chord(root_num, chord_type, inversion)
  local chord = lookup(MusicUtil.CHORDS, chord_type, "chord")
  local notes = {}
  for i, step in ipairs(chord.intervals) do
    notes[i] = root_num + step
  end
  inversion = clamp(math.floor(inversion or 0), 0, #notes - 1)
  for _ = 1, inversion do
    local lowest = table.remove(notes, 1)
    notes[#notes + 1] = lowest + OCTAVE
  end
  local out = {}
  for _, note in ipairs(notes) do
    if note <= MAX_NOTE then out[#out + 1] = note end
  end
  return out
end

local ROMAN_DEGREES = { i = 1, ii = 2, iii = 3, iv = 4, v = 5, vi = 6, vii = 7 }

-- Figured-bass endings: the inversion they ask for, and whether they imply
-- a seventh chord. Longer figures first, so "64" is not read as "6".
local FIGURES = {
  { "65", 1, true }, { "43", 2, true }, { "42", 3, true }, { "64", 2, false },
  { "7", 0, true }, { "6", 1, false }, { "2", 3, true },
}

local function roman_chord_name(upper, quality, seventh, major_seventh)
  if quality == "half" then return "Half Diminished 7" end
  if quality == "dim" then return seventh and "Diminished 7" or "Diminished" end
  if quality == "aug" then return seventh and "Augmented 7" or "Augmented" end
  if not seventh then return upper and "Major" or "Minor" end
  if upper then return major_seventh and "Major 7" or "Dominant 7" end
  return major_seventh and "Minor Major 7" or "Minor 7"
end

--- The chord a roman numeral names in the key of root_num and scale_type:
--- "I".."VII" major, "i".."vii" minor; an optional leading "b" or "#" moves
--- the root a semitone; then "o" or "°" diminished, "ø" half-diminished,
--- "+" augmented; "maj7"/"M7" a major seventh; figures "7", "6", "64",
--- "65", "43", "42" or "2" for seventh chords and inversions.
function MusicUtil.generate_chord_roman(root_num, scale_type, roman_chord_type)
  local text = tostring(roman_chord_type)
  local accidental, numeral, rest = string.match(text, "^([b#]?)([ivIV]+)(.*)$")
  local degree = numeral and ROMAN_DEGREES[string.lower(numeral)]
  local upper = numeral and numeral == string.upper(numeral)
  if not degree or (not upper and numeral ~= string.lower(numeral)) then
    error("invalid roman chord: " .. text, 2)
  end

  local quality = nil
  for mark, kind in pairs({ ["o"] = "dim", ["°"] = "dim", ["ø"] = "half", ["+"] = "aug" }) do
    if string.sub(rest, 1, #mark) == mark then
      quality = kind
      rest = string.sub(rest, #mark + 1)
      break
    end
  end
  local major_seventh = false
  for _, mark in ipairs({ "maj7", "M7" }) do
    if string.sub(rest, 1, #mark) == mark then
      major_seventh = true
      rest = "7" .. string.sub(rest, #mark + 1)
      break
    end
  end
  local inversion, seventh = 0, quality == "half"
  for _, figure in ipairs(FIGURES) do
    if rest == figure[1] then
      inversion, seventh = figure[2], seventh or figure[3]
      rest = ""
      break
    end
  end
  if rest ~= "" then
    error("invalid roman chord: " .. text, 2)
  end

  local scale = lookup(MusicUtil.SCALES, scale_type, "scale")
  local shift = (accidental == "b" and -1) or (accidental == "#" and 1) or 0
  local chord_root = scale_note(scale, root_num, degree) + shift
  local chord_type = roman_chord_name(upper, quality, seventh, major_seventh)
  return MusicUtil.generate_chord(chord_root, chord_type, inversion)
end

--- The chord built in thirds on the 1-based scale degree of the mode
--- (a scale type) on root_num: three notes, four with `seventh`.
function MusicUtil.generate_chord_scale_degree(root_num, mode, degree, seventh)
  local scale = lookup(MusicUtil.SCALES, mode, "scale")
  degree = math.tointeger(degree)
  if degree == nil or degree < 1 then
    error("scale degree must be a whole number >= 1", 2)
  end
  local out = {}
  for i = 0, seventh and 3 or 2 do
    local note = scale_note(scale, root_num, degree + 2 * i)
    if note <= MAX_NOTE then out[#out + 1] = note end
  end
  return out
end

--- Names of the chords (from MusicUtil.CHORDS) rooted on note_num whose
--- notes all belong to the key of key_root and mode.
function MusicUtil.chord_types_for_note(note_num, key_root, mode)
  local scale = lookup(MusicUtil.SCALES, mode, "scale")
  local in_key = {}
  for _, step in ipairs(scale.intervals) do
    in_key[(key_root + step) % OCTAVE] = true
  end
  local names = {}
  for _, chord in ipairs(MusicUtil.CHORDS) do
    local fits = true
    for _, step in ipairs(chord.intervals) do
      if not in_key[(note_num + step) % OCTAVE] then
        fits = false
        break
      end
    end
    if fits then names[#names + 1] = chord.name end
  end
  return names
end

-- Snapping ------------------------------------------------------------------

--- The value of snap_array nearest to note_num (ties go to the first of
--- the two in array order, the lower one in an ascending array).
function MusicUtil.snap_note_to_array(note_num, snap_array)
  local best, best_distance = nil, math.huge
  for _, candidate in ipairs(snap_array) do
    local distance = math.abs(candidate - note_num)
    if distance < best_distance then
      best, best_distance = candidate, distance
    end
  end
  if best == nil then
    error("snap array is empty", 2)
  end
  return best
end

function MusicUtil.snap_notes_to_array(note_nums, snap_array)
  return map(note_nums, MusicUtil.snap_note_to_array, snap_array)
end

-- Names and conversions -----------------------------------------------------

--- "C", "C#", ...; with include_octave the octave follows, middle C (60)
--- being "C4".
function MusicUtil.note_num_to_name(note_num, include_octave)
  local note = math.floor(note_num + 0.5)
  local name = MusicUtil.NOTE_NAMES[note % OCTAVE + 1]
  if include_octave then
    name = name .. math.tointeger(note // OCTAVE - 1)
  end
  return name
end

function MusicUtil.note_nums_to_names(note_nums, include_octave)
  return map(note_nums, MusicUtil.note_num_to_name, include_octave)
end

--- Equal temperament on A4 = 440 Hz (note 69).
function MusicUtil.note_num_to_freq(note_num)
  return 440 * 2 ^ ((note_num - 69) / OCTAVE)
end

function MusicUtil.note_nums_to_freqs(note_nums)
  return map(note_nums, MusicUtil.note_num_to_freq)
end

--- The nearest note number, limited to 0..127 (0 for frequencies <= 0).
function MusicUtil.freq_to_note_num(freq)
  if not (freq > 0) then return 0 end
  return clamp(math.floor(OCTAVE * math.log(freq / 440, 2) + 69.5), 0, MAX_NOTE)
end

function MusicUtil.freqs_to_note_nums(freqs)
  return map(freqs, MusicUtil.freq_to_note_num)
end

--- Semitones to a frequency ratio (12 -> 2).
function MusicUtil.interval_to_ratio(interval)
  return 2 ^ (interval / OCTAVE)
end

function MusicUtil.intervals_to_ratios(intervals)
  return map(intervals, MusicUtil.interval_to_ratio)
end

--- A frequency ratio to semitones (2 -> 12).
function MusicUtil.ratio_to_interval(ratio)
  return OCTAVE * math.log(ratio, 2)
end

function MusicUtil.ratios_to_intervals(ratios)
  return map(ratios, MusicUtil.ratio_to_interval)
end

return MusicUtil
