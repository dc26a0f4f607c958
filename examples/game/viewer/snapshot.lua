-- snapshot.lua: MAME's autoboot script for the viewer, neocast's own. Once the viewer has set
-- up the screen (it writes READY_WORD at READY_ADDRESS, both in viewer.s), it saves one PNG
-- snapshot for each value of the hardware's auto-animation counter (the low 3 bits of
-- REG_LSPCMODE), frame-N.png for counter N, taken only when the counter was the same one frame
-- earlier (so the whole frame was drawn with it), then ends the run.
-- MAME runs this script again after every machine reset: the first run's state is kept.
if neocast_snapshot then
  return
end
neocast_snapshot = { taken = {}, count = 0, last = nil }

local READY_ADDRESS, READY_WORD = 0x100000, 0x4E43
local REG_LSPCMODE = 0x3C0006

local space = manager.machine.devices[":maincpu"].spaces["program"]
local screen = manager.machine.screens[":screen"]
local state = neocast_snapshot

emu.register_frame_done(function()
  if space:read_u16(READY_ADDRESS) ~= READY_WORD then
    return
  end
  local counter = space:read_u16(REG_LSPCMODE) & 7
  if counter == state.last and not state.taken[counter] then
    screen:snapshot(string.format("frame-%d.png", counter))
    state.taken[counter] = true
    state.count = state.count + 1
    if state.count == 8 then
      manager.machine:exit()
    end
  end
  state.last = counter
end)
