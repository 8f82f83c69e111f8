-- lattice: one pulse clock shared by any number of sprockets, each running
-- an action on its own note division. Embedded in the runtime; the globals
-- `lattice` and `Lattice` hold it.
--
--   local l = Lattice:new{auto = true, ppqn = 96}
--   local s = l:new_sprocket{division = 1/8, action = function(t) ... end}
--   l:start()
--
-- A division is a fraction of a whole note (1/4 = one beat). With auto on,
-- start() runs a clock coroutine (clock.run) that waits one pulse at a time
-- (clock.sync(1 / ppqn)) and calls pulse(); with auto off the script calls
-- pulse() itself, ppqn times per beat. An action receives the lattice's
-- pulse count.

local Lattice = {}
Lattice.__index = Lattice

local Sprocket = {}
Sprocket.__index = Sprocket

-- Pulses per quarter note when none is given, and sprocket order levels.
local DEFAULT_PPQN = 96
local ORDER_LEVELS = 5
local DEFAULT_ORDER = 3
-- Swing 50 (percent) leaves the two halves of every pair of divisions equal.
local STRAIGHT_SWING = 50

local function noop() end

local function clamp(n, lo, hi)
  return math.min(hi, math.max(lo, n))
end

-- Lattice -------------------------------------------------------------------

--- A stopped lattice: auto (default true) drives it from the clock once
--- started; ppqn (default 96) pulses per quarter note; enabled (default
--- true) lets pulse() run.
function Lattice.new(self, args)
  if self ~= Lattice then
    args = self -- called as Lattice.new{...}
  end
  args = args or {}
  local l = setmetatable({}, Lattice)
  l.auto = args.auto ~= false
  l.ppqn = args.ppqn or DEFAULT_PPQN
  if not (type(l.ppqn) == "number" and l.ppqn > 0) then
    error("lattice ppqn must be a number > 0", 2)
  end
  l.enabled = args.enabled ~= false
  l.transport = 0
  l.clock_id = nil
  l.sprockets = {}
  l.ordering = {}
  for order = 1, ORDER_LEVELS do
    l.ordering[order] = {}
  end
  l.next_sprocket_id = 1
  return l
end

--- Starts pulsing (and, with auto, the clock coroutine).
function Lattice:start()
  self.enabled = true
  if self.auto and self.clock_id == nil then
    self.clock_id = clock.run(function()
      while true do
        clock.sync(1 / self.ppqn)
        self:pulse()
      end
    end)
  end
end

--- Stops pulsing; the sprockets keep their place.
function Lattice:stop()
  self.enabled = false
end

function Lattice:toggle()
  if self.enabled then self:stop() else self:start() end
end

--- Pulse count back to 0 and every sprocket back to its first division.
function Lattice:reset()
  self.transport = 0
  for _, sprocket in pairs(self.sprockets) do
    sprocket:_rewind()
  end
end

--- reset(), then start again on a fresh clock coroutine, so the next pulse
--- is the first.
function Lattice:hard_restart()
  self:reset()
  if self.clock_id ~= nil then
    clock.cancel(self.clock_id)
    self.clock_id = nil
  end
  if params ~= nil and params.set ~= nil then
    params:set("clock_reset", 1)
  end
  self:start()
end

--- Stops the lattice for good and drops its sprockets.
function Lattice:destroy()
  self:stop()
  if self.clock_id ~= nil then
    clock.cancel(self.clock_id)
    self.clock_id = nil
  end
  for _, sprocket in pairs(self.sprockets) do
    sprocket.destroyed = true
  end
  self.sprockets = {}
  for order = 1, ORDER_LEVELS do
    self.ordering[order] = {}
  end
end

--- One pulse: advances every enabled sprocket, lower order first, and runs
--- the actions that are due. Does nothing while stopped.
function Lattice:pulse()
  if not self.enabled then return end
  self.transport = self.transport + 1
  local pulses_per_whole = self.ppqn * 4
  for order = 1, ORDER_LEVELS do
    -- A snapshot: actions may add or destroy sprockets.
    local level = table.move(self.ordering[order], 1, #self.ordering[order], 1, {})
    for _, sprocket in ipairs(level) do
      if sprocket.enabled and not sprocket.destroyed then
        local pulses_per_division = pulses_per_whole * sprocket.division
        sprocket.phase = sprocket.phase + 1
        local due = sprocket:_interval(pulses_per_division)
        if sprocket.phase >= due then
          sprocket.phase = sprocket.phase - due
          sprocket.downbeat_next = not sprocket.downbeat_next
          sprocket.action(self.transport)
        end
      end
    end
  end
end

--- A running sprocket: action(t) every division (default 1/4) of a whole
--- note; swing 0..100 (50 straight) moves every second division; delay
--- 0..1 of a division shifts them all; order 1..5 (default 3), lower first.
function Lattice:new_sprocket(args)
  args = args or {}
  local sprocket = setmetatable({}, Sprocket)
  sprocket.lattice = self
  sprocket.id = self.next_sprocket_id
  self.next_sprocket_id = self.next_sprocket_id + 1
  sprocket.action = args.action or noop
  sprocket.division = args.division or 1 / 4
  sprocket.enabled = args.enabled ~= false
  sprocket.swing = clamp(args.swing or STRAIGHT_SWING, 0, 100)
  sprocket.delay = clamp(args.delay or 0, 0, 1)
  sprocket.order = clamp(math.floor(args.order or DEFAULT_ORDER), 1, ORDER_LEVELS)
  sprocket.destroyed = false
  sprocket:_rewind()
  self.sprockets[sprocket.id] = sprocket
  table.insert(self.ordering[sprocket.order], sprocket)
  return sprocket
end

-- The older name of new_sprocket.
Lattice.new_pattern = Lattice.new_sprocket

-- Sprocket ------------------------------------------------------------------

-- Pulses from the previous action to the next one. With swing w, a downbeat
-- is followed by w/50 of a division and an upbeat by 2 - w/50 of one.
function Sprocket:_interval(pulses_per_division)
  local share = self.swing / STRAIGHT_SWING
  if self.downbeat_next then
    return pulses_per_division * (2 - share)
  end
  return pulses_per_division * share
end

-- Back to the start: the next action is a downbeat, on the first pulse
-- (plus the delay).
function Sprocket:_rewind()
  local pulses_per_division = self.lattice.ppqn * 4 * self.division
  self.downbeat_next = true
  self.phase = self:_interval(pulses_per_division) - 1 - self.delay * pulses_per_division
end

function Sprocket:start()
  self.enabled = true
end

function Sprocket:stop()
  self.enabled = false
end

function Sprocket:toggle()
  self.enabled = not self.enabled
end

--- Removes the sprocket from its lattice; it never runs again.
function Sprocket:destroy()
  self.destroyed = true
  local lattice = self.lattice
  lattice.sprockets[self.id] = nil
  local level = lattice.ordering[self.order]
  for i = #level, 1, -1 do
    if level[i] == self then table.remove(level, i) end
  end
end

function Sprocket:set_division(division)
  self.division = division
end

function Sprocket:set_action(action)
  self.action = action
end

function Sprocket:set_swing(swing)
  self.swing = clamp(swing, 0, 100)
end

--- A new delay (0..1 of a division) moves the coming actions by the change.
function Sprocket:set_delay(delay)
  delay = clamp(delay, 0, 1)
  local pulses_per_division = self.lattice.ppqn * 4 * self.division
  self.phase = self.phase - (delay - self.delay) * pulses_per_division
  self.delay = delay
end

return Lattice
