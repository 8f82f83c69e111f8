-- sequins: cyclic sequencers. S{1, 2, 3} makes one; calling it returns the
-- next value (1, 2, 3, 1, ...). Embedded in the runtime; the globals
-- `sequins` and `S` hold the constructor.
--
--   S{60, S{63, 67}, 70}   nesting: an element that is a sequins gives one
--                          of its own values each time it is reached
--                          (60, 63, 70, 60, 67, 70, ...); a plain table
--                          element becomes a nested sequins
--   s + 12, s - 1, s * 2, s / 2, s % 7
--                          transform every value the sequins gives (the
--                          operand may itself be a sequins); the sequins is
--                          changed and returned, so `s = s + 12` and `s + 12`
--                          both work
--   s:step(n)              advance by n elements per call (n may be a sequins)
--   s:every(n)             a nested sequins gives a value only every n-th
--                          time it is reached and is passed over otherwise
--   s:count(n)             a nested sequins gives n values in a row before
--                          its parent moves on
--   s:all()                a nested sequins gives all its values in a row
--   s:times(n)             a nested sequins is used n times, then passed
--                          over for good (until reset)
--   s:select(i)            the next call gives element i
--   s:reset()              back to the start, counters cleared (nested too)
--   s:copy()               an independent copy in the same state
--   s:peek()               the current element, without advancing
--   s:bake(n)              a new plain sequins of the next n values
--                          (default: its length), leaving s untouched
--   s:settable(t)          new elements, same position
--   s[i], s[i] = v, #s     element access and length
--
-- On its own (not nested), a sequins that is passed over returns nil.

local S = {}
S.__index = S

-- Why a nested sequins gave no value, or that it wants to be called again.
local SKIP, DEAD, HOLD = "skip", "dead", "hold"

local function is_sequins(value)
  return getmetatable(value) == S
end

local function wrap_index(index, length)
  return (index - 1) % length + 1
end

local function wrap_elements(t)
  local data = {}
  for i, value in ipairs(t) do
    if type(value) == "table" and not is_sequins(value) then
      value = S.new(value)
    end
    data[i] = value
  end
  return data
end

--- A sequins over the elements of t (which is not kept).
function S.new(t)
  if type(t) ~= "table" then
    error("sequins expects a table of values", 2)
  end
  local data = wrap_elements(t)
  return setmetatable({
    data = data,
    length = #data,
    ix = 0,        -- element last given (0: none yet)
    queued = nil,  -- element the next call gives (select)
    n = 1,         -- step
    flow = {},     -- every / count / times: {n = limit, ix = counter}
    transforms = {},
  }, S)
end

S.is_sequins = is_sequins

-- A transform is data, not a closure, so copies get their own operand
-- sequins: {fn = f, operand = x} computes f(value, x) (x a number or a
-- sequins read once per value), {fn = f, args = {...}} computes
-- f(value, ...).
local function apply_transform(transform, value)
  if transform.args then
    return transform.fn(value, table.unpack(transform.args, 1, transform.args.n))
  end
  local operand = transform.operand
  if is_sequins(operand) then operand = operand() end
  return transform.fn(value, operand)
end

-- Produces one value of s; returns value, state where state is nil for a
-- plain value, HOLD when s wants its parent to stay on it, SKIP or DEAD when
-- s gives nothing this time.
local function produce(s)
  local flow = s.flow
  if flow.times and flow.times.ix >= flow.times.n then
    return nil, DEAD
  end
  if flow.every then
    flow.every.ix = flow.every.ix + 1
    if flow.every.ix % flow.every.n ~= 0 then
      return nil, SKIP
    end
  end
  if s.length == 0 then
    return nil, SKIP
  end

  local value
  -- Every element is tried at most once per call, so a sequins whose nested
  -- elements all pass never loops for ever.
  for _ = 1, s.length do
    local index = s.queued
    if index == nil then
      if s.ix == 0 then
        index = 1
      else
        local step = s.n
        if is_sequins(step) then step = step() or 1 end
        index = wrap_index(s.ix + step, s.length)
      end
    end
    s.queued = nil
    s.ix = index

    local element = s.data[index]
    if is_sequins(element) then
      local nested_value, state = produce(element)
      if state == HOLD then
        s.queued = index -- come back to it next time
      end
      if state ~= SKIP and state ~= DEAD then
        value = nested_value
        break
      end
    else
      value = element
      break
    end
  end
  if value == nil then
    return nil, SKIP
  end

  for _, transform in ipairs(s.transforms) do
    value = apply_transform(transform, value)
  end

  local state = nil
  if flow.count then
    flow.count.ix = flow.count.ix + 1
    if flow.count.ix < flow.count.n then
      state = HOLD
    else
      flow.count.ix = 0
    end
  end
  if flow.times and state ~= HOLD then
    flow.times.ix = flow.times.ix + 1 -- one use ends when s lets its parent go
  end
  return value, state
end

--- The next value (nil when the sequins passes).
function S:__call()
  return (produce(self))
end

function S:__len()
  return self.length
end

function S:__tostring()
  local parts = {}
  for i, value in ipairs(self.data) do
    parts[i] = tostring(value)
  end
  return "sequins{" .. table.concat(parts, ", ") .. "}"
end

-- Element access by number; everything else is the method table.
function S.__index(s, key)
  if type(key) == "number" then
    return rawget(s, "data")[key]
  end
  return S[key]
end

function S.__newindex(s, key, value)
  if type(key) == "number" then
    local data = rawget(s, "data")
    if type(value) == "table" and not is_sequins(value) then
      value = S.new(value)
    end
    data[key] = value
    rawset(s, "length", #data)
  else
    rawset(s, key, value)
  end
end

-- Arithmetic --------------------------------------------------------------

local function add_transform(s, operand, fn)
  if not is_sequins(s) then
    -- number (op) sequins: the sequins' value is the right-hand side
    s, operand = operand, s
    local forward = fn
    fn = function(a, b) return forward(b, a) end
  end
  s.transforms[#s.transforms + 1] = { fn = fn, operand = operand }
  return s
end

function S.__add(a, b) return add_transform(a, b, function(x, y) return x + y end) end
function S.__sub(a, b) return add_transform(a, b, function(x, y) return x - y end) end
function S.__mul(a, b) return add_transform(a, b, function(x, y) return x * y end) end
function S.__div(a, b) return add_transform(a, b, function(x, y) return x / y end) end
function S.__mod(a, b) return add_transform(a, b, function(x, y) return x % y end) end

--- Applies fn(value, ...) to every value the sequins gives; returns it.
function S:map(fn, ...)
  self.transforms[#self.transforms + 1] = { fn = fn, args = table.pack(...) }
  return self
end

-- Position and flow ---------------------------------------------------------

function S:step(n)
  self.n = n
  return self
end

local function set_flow(s, name, n)
  n = math.tointeger(n)
  if n == nil or n < 1 then
    error(name .. " expects a whole number >= 1", 3)
  end
  s.flow[name] = { n = n, ix = 0 }
  return s
end

function S:every(n) return set_flow(self, "every", n) end
function S:count(n) return set_flow(self, "count", n) end
function S:times(n) return set_flow(self, "times", n) end
function S:all() return set_flow(self, "count", math.max(1, self.length)) end

function S:select(index)
  if self.length > 0 then
    self.queued = wrap_index(math.floor(index), self.length)
  end
  return self
end

function S:reset()
  self.ix = 0
  self.queued = nil
  for _, counter in pairs(self.flow) do
    counter.ix = 0
  end
  for _, element in ipairs(self.data) do
    if is_sequins(element) then element:reset() end
  end
  if is_sequins(self.n) then self.n:reset() end
  return self
end

--- The current element (the first before any call); a nested sequins
--- answers with its own current element.
function S:peek()
  local element = self.data[math.max(self.ix, 1)]
  if is_sequins(element) then return element:peek() end
  return element
end

function S:settable(t)
  self.data = wrap_elements(t)
  self.length = #self.data
  if self.ix > self.length then self.ix = self.length end
  self.queued = nil
  return self
end

-- Copies --------------------------------------------------------------------

local function deep_copy(value, seen)
  if type(value) ~= "table" then return value end
  if seen[value] then return seen[value] end
  local copy = {}
  seen[value] = copy
  for k, v in pairs(value) do
    rawset(copy, deep_copy(k, seen), deep_copy(v, seen))
  end
  return setmetatable(copy, getmetatable(value))
end

--- An independent copy: its own position, counters and nested sequins.
function S:copy()
  return deep_copy(self, {})
end

--- A new sequins of the next n values (default: the length) this one would
--- give (calls that pass give nothing); this one does not move.
function S:bake(n)
  n = n or self.length
  local source = self:copy()
  local values = {}
  for _ = 1, n do
    local value = source()
    if value ~= nil then values[#values + 1] = value end
  end
  return S.new(values)
end

return setmetatable({}, {
  __call = function(_, t) return S.new(t) end,
  __index = S,
})
