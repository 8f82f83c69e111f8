-- A metro that sweeps loop 1 from left to right and back, twenty steps a
-- second: the sweep takes about six seconds.
local id = o.loop(1)
local step = 0
metro.event.tick = function(index)
  if index == 1 then
    step = step + 1
    o.set(id, {pan = math.sin(step / 20)})
  end
end
metro.start(1, 0.05)
