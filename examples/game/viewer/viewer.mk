# The game on the emulated hardware (MAME), included by the Makefile:
#   make run         builds the graphics, assembles the viewer, packs the ROM set into
#                    out/romset/ and starts MAME on it, in a window (without a display, an
#                    error that points to `make snapshot`)
#   make snapshot    the same headless: out/snapshots/frame-0.png ... frame-7.png
# The set needs binutils-m68k-linux-gnu and mame (scripts/setup.sh test installs both).
VIEWER := viewer
ROMSET := out/romset

$(ROMSET)/hash/neogeo.xml: out/demo.json $(wildcard $(VIEWER)/*.s $(VIEWER)/*.inc) $(VIEWER)/pack.sh
	$(VIEWER)/pack.sh out $(ROMSET)

run: $(ROMSET)/hash/neogeo.xml
	$(VIEWER)/mame.sh $(ROMSET) run

snapshot: $(ROMSET)/hash/neogeo.xml
	$(VIEWER)/mame.sh $(ROMSET) snapshot out/snapshots

.PHONY: run snapshot
