-- util: small numeric, string and file helpers for scripts.
-- Embedded in the runtime and loaded by require("util"); the global `util`
-- holds it from the start.

local util = {}

-- Numbers -------------------------------------------------------------------

--- n limited to [min, max].
function util.clamp(n, min, max)
  return math.min(max, math.max(n, min))
end

--- f mapped linearly from [slo, shi] to [dlo, dhi]; f outside the source
--- range gives the nearer end of the destination.
function util.linlin(slo, shi, dlo, dhi, f)
  if f <= slo then return dlo end
  if f >= shi then return dhi end
  return (f - slo) / (shi - slo) * (dhi - dlo) + dlo
end

--- f mapped from a linear range to an exponential one (dlo, dhi > 0).
function util.linexp(slo, shi, dlo, dhi, f)
  if f <= slo then return dlo end
  if f >= shi then return dhi end
  return (dhi / dlo) ^ ((f - slo) / (shi - slo)) * dlo
end

--- f mapped from an exponential range (slo, shi > 0) to a linear one.
function util.explin(slo, shi, dlo, dhi, f)
  if f <= slo then return dlo end
  if f >= shi then return dhi end
  return math.log(f / slo) / math.log(shi / slo) * (dhi - dlo) + dlo
end

--- f mapped from one exponential range to another.
function util.expexp(slo, shi, dlo, dhi, f)
  if f <= slo then return dlo end
  if f >= shi then return dhi end
  return (dhi / dlo) ^ (math.log(f / slo) / math.log(shi / slo)) * dlo
end

--- number rounded to the nearest multiple of quant (default 1; 0 keeps the
--- number); halves round up.
function util.round(number, quant)
  if quant == 0 then return number end
  quant = quant or 1
  return math.floor(number / quant + 0.5) * quant
end

--- number rounded up to a multiple of quant (default 1; 0 keeps the number).
function util.round_up(number, quant)
  if quant == 0 then return number end
  quant = quant or 1
  return math.ceil(number / quant) * quant
end

--- n wrapped into the inclusive integer range [min, max].
function util.wrap(n, min, max)
  if max < min then
    error("max needs to be greater than min", 2)
  end
  return min + (n - min) % (max - min + 1)
end

--- n wrapped into [0, max).
function util.wrap_max(n, max)
  return n % max
end

--- Decibels to a linear amplitude (-inf dB gives 0).
function util.dbamp(db)
  return 10 ^ (db / 20)
end

function util.degs_to_rads(degrees)
  return degrees * math.pi / 180
end

function util.rads_to_degs(radians)
  return radians * 180 / math.pi
end

-- Time ----------------------------------------------------------------------

--- Seconds (with a fractional part) from the runtime's time source.
function util.time()
  local seconds, microseconds = _norns.get_time()
  return seconds + microseconds / 1000000
end

--- Whole seconds as "h:mm:ss".
function util.s_to_hms(s)
  s = math.floor(s)
  local hours = s // 3600
  local minutes = (s // 60) % 60
  return string.format("%d:%02d:%02d", hours, minutes, s % 60)
end

-- Strings -------------------------------------------------------------------

--- The first letter of every word, joined: "tape loop" gives "tl".
function util.acronym(s)
  local letters = {}
  for word in string.gmatch(s, "%w+") do
    letters[#letters + 1] = string.sub(word, 1, 1)
  end
  return table.concat(letters)
end

--- True when s begins with start.
function util.string_starts(s, start)
  return string.sub(s, 1, #start) == start
end

--- s with leading characters removed until its display width (as measured
--- by the screen's text extents) is at most width.
function util.trim_string_to_width(s, width)
  while #s > 0 and _norns.screen_text_extents(s) > width do
    s = string.sub(s, 2)
  end
  return s
end

-- Files and the shell -------------------------------------------------------

-- One shell word, whatever the path holds.
local function shell_quote(text)
  return "'" .. string.gsub(text, "'", "'\\''") .. "'"
end

--- True when the file can be opened for reading.
function util.file_exists(name)
  local f = io.open(name, "r")
  if f == nil then return false end
  f:close()
  return true
end

--- The file's size in bytes, or nil when it cannot be opened.
function util.file_size(filename)
  local f = io.open(filename, "rb")
  if f == nil then return nil end
  local size = f:seek("end")
  f:close()
  return size
end

--- Creates the folder and its parents; true on success.
function util.make_dir(path)
  return os.execute("mkdir -p " .. shell_quote(path)) == true
end

--- The names in a folder (sub-folders end in "/"), sorted; an empty table
--- when the folder cannot be listed.
function util.scandir(directory)
  local names = {}
  local listing = io.popen("ls -1p " .. shell_quote(directory) .. " 2>/dev/null")
  if listing == nil then return names end
  for name in listing:lines() do
    names[#names + 1] = name
  end
  listing:close()
  return names
end

--- The output of a shell command; unless raw, with surrounding white space
--- removed and line breaks turned into single spaces.
function util.os_capture(cmd, raw)
  local f = assert(io.popen(cmd, "r"))
  local s = assert(f:read("a"))
  f:close()
  if raw then return s end
  s = string.gsub(s, "^%s+", "")
  s = string.gsub(s, "%s+$", "")
  s = string.gsub(s, "[\n\r]+", " ")
  return s
end

return util
