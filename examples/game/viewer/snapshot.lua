-- snapshot.lua: MAME's autoboot script for the viewer, neocast's own. Once the viewer has set
-- up the screen (it writes READY_WORD of layout.inc at WORK_RAM), it saves one PNG
-- snapshot for each value of the hardware's auto-animation counter (the low 3 bits of
-- REG_LSPCMODE), frame-N.png for counter N, taken only when the counter was the same one frame
-- earlier (so the whole frame was drawn with it), then ends the run.
-- mame.sh names the viewer's folder in NEOCAST_VIEWER, whose .inc files give the addresses.
-- MAME runs this script again after every machine reset: the first run's state is kept.
if neocast_snapshot then
  return
end
neocast_snapshot = { taken = {}, count = 0, last = nil }

-- The value of `.equ NAME, VALUE` in the viewer's FILE.
local function equate(file, name)
  local path = os.getenv("NEOCAST_VIEWER") .. "/" .. file
  local text = assert(io.open(path)):read("a")
  local value = text:match("%.equ%s+" .. name .. "%s*,%s*([%w]+)")
  return assert(tonumber(value), "no " .. name .. " in " .. path)
end
local READY_ADDRESS = equate("neogeo.inc", "WORK_RAM")
local READY_WORD = equate("layout.inc", "READY_WORD")
local REG_LSPCMODE = equate("neogeo.inc", "REG_LSPCMODE")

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
