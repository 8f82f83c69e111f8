-- A groove from one take: on every beat loop 1's head jumps to the next of
-- four places in the loop.
local id = o.loop(1)
o.play(id, true)
local places = {0, 0.5, 0.25, 0.75}
clock.run(function()
  local i = 0
  while true do
    clock.sync(1)
    i = i % #places + 1
    o.jumpn(id, places[i])
  end
end)
