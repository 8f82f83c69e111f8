-- Make and record a loop: four beats long at 120 BPM, recorded for one
-- bar, then it plays on.
o.bpm(120)
local id = o.create{beats = 4}
o.record(id, true)
clock.run(function()
  clock.sleep(clock.get_beat_sec() * 4)
  o.record(id, false)
  print("loop " .. id .. " recorded, " .. o.get(id).seconds .. " s")
end)
