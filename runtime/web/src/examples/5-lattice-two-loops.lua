-- Two loops on one lattice (make loop 2 first with N): loop 1 starts over
-- every bar, loop 2 jumps somewhere new every dotted eighth.
local one, two = o.loop(1), o.loop(2)
o.play(one, true)
o.play(two, true)
local l = lattice:new{}
l:new_sprocket{division = 1, action = function() o.jumpn(one, 0) end}
l:new_sprocket{division = 3 / 16, action = function() o.jumpn(two, math.random()) end}
l:start()
