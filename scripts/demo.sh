#!/usr/bin/env bash
# The main job, from the command line: builds neocast and the plug-ins (the app preset: no tests,
# no benchmarks, so only what they need is installed), converts the two examples
# with neocast through the real plug-ins, and decodes what was written back into previews.
# Everything lands in out/examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset app >/dev/null
cmake --build --preset app

neocast=build/app/neocast
out=out/examples
mkdir -p "$out"
"$neocast" sprite examples/sprites.png -o "$out/sprites.spr" --verify
"$neocast" fix examples/font.png -o "$out/font.fix" --verify
# Sprite tiles are stored column by column, so preview needs the original size (128x48).
"$neocast" preview "$out/sprites.spr" --size 128x48 -o "$out/sprites.preview.png"
"$neocast" preview "$out/font.fix" --size 128x32 -o "$out/font.preview.png"
ls -l "$out"
echo "demo: the plug-ins' files and their previews are in $out/"

# The example game's graphics, built from examples/game/neocast.toml through its Makefile as a
# game's own build would; a second make finds everything up to date.
make -C examples/game NEOCAST="$PWD/$neocast"
make -q -C examples/game NEOCAST="$PWD/$neocast"
# The stored tiles as sheets: the sprites from the C ROM pair (from first_sprite_tile, 16), in
# palette 2, and the fix tiles from the S ROM in palette 1.
game=examples/game/out
"$neocast" preview "$game/demo-c1.c1" --tiles 16-42 --columns 9 --palette "$game/demo.pal" \
  --palette-number 2 -o "$game/demo-sprites.preview.png"
"$neocast" preview "$game/demo-s1.s1" --tiles 0-95 --palette "$game/demo.pal" \
  --palette-number 1 -o "$game/demo-fix.preview.png"
# And as the game program will show them, from the map: the coin's four frames in a row, and
# the score panel.
"$neocast" preview "$game/demo.json" --sprite coin --frame all
"$neocast" preview "$game/demo.json" --fix hud
ls -l examples/game/out
echo "demo: the example game's ROMs, palettes, map and tile sheets are in examples/game/out/;"
echo "      demo-coin-all.preview.png and demo-hud.preview.png show the coin and the HUD as drawn"
