-- Sequins pick the notes: each eighth note loop 1 plays one of its eight
-- slices, in the order the sequins gives (the inner one alternates).
local id = o.loop(1)
o.play(id, true)
local slices = sequins{0, 2, 4, sequins{6, 7}, 3}
clock.run(function()
  while true do
    clock.sync(1 / 2)
    o.jumpn(id, slices() / 8)
  end
end)
