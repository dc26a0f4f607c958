#!/usr/bin/env bash
# Packs a ROM set the emulator (MAME's "aes" driver) loads: the viewer assembled with a built
# game's include, its own system ROM and the generated Z80, sound and line-table ROMs, with the
# game's C and S ROMs, and a software list of our own naming it "neocast". Nothing in the set
# comes from SNK or a game.
#   pack.sh BUILD ROMSET
# BUILD holds the build's outputs (demo.inc, demo.pal, demo-c1.c1 ..., demo-s1.s1); ROMSET gets
# hash/neogeo.xml, roms/aes/ (the system ROM and line table under the names the driver asks
# for) and roms/neogeo/neocast/ (the cartridge).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: pack.sh BUILD ROMSET" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$1
romset=$2
as=${M68K_AS:-m68k-linux-gnu-as}
ld=${M68K_LD:-m68k-linux-gnu-ld}
for tool in "$as" "$ld"; do
  command -v "$tool" >/dev/null || {
    echo "error: \"$tool\" not found: install binutils-m68k-linux-gnu (scripts/setup.sh test)" >&2
    exit 1
  }
done
for f in demo.inc demo.pal demo-c1.c1 demo-c2.c2 demo-s1.s1; do
  [ -f "$build/$f" ] || { echo "error: \"$build/$f\" is missing: build the game first" >&2; exit 1; }
done

# The set is made beside ROMSET and replaces it only once it is whole.
mkdir -p "$(dirname "$romset")"
work=$(mktemp -d "$(dirname "$romset")/.romset-XXXXXX")
trap 'rm -rf "$work"' EXIT
system=$work/roms/aes
cart=$work/roms/neogeo/neocast
mkdir -p "$system" "$cart" "$work/hash"

# assemble SOURCE ORIGIN SIZE OUT: a flat image of SIZE bytes, its code at ORIGIN.
assemble() {
  "$as" -I "$here" -I "$build" -o "$work/$1.o" "$here/$1"
  "$ld" -Ttext="$2" -e "$2" --oformat=binary -o "$4" "$work/$1.o"
  local size
  size=$(stat -c %s "$4")
  if [ "$size" -gt $(($3)) ]; then
    echo "error: \"$1\" assembles to $size bytes; its ROM holds $(($3))" >&2
    exit 1
  fi
  truncate -s $(($3)) "$4"
}
# The 68000's ROMs are stored byte-swapped within each word, as the driver loads them.
swapped() { dd if="$1" of="$2" conv=swab status=none; rm "$1"; }

assemble boot.s 0xC00000 0x20000 "$work/boot.bin"
swapped "$work/boot.bin" "$system/neodebug.rom"
assemble lines.s 0 0x20000 "$system/000-lo.lo"
assemble viewer.s 0 0x100000 "$work/p1.bin"
swapped "$work/p1.bin" "$cart/neocast-p1.p1"
assemble sound.s 0 0x20000 "$cart/neocast-m1.m1"
truncate -s $((0x80000)) "$cart/neocast-v1.v1" # no sound samples: silence
cp "$build/demo-s1.s1" "$cart/neocast-s1.s1"

# The C ROMs as built, in pairs (odd chip, even chip), and the swatches' tile: sprite tile 1 of
# the first pair, every pixel index 1 (bitplane 0 set: the odd chip's first byte of each pair).
chips=()
n=1
while [ -f "$build/demo-c$n.c$n" ]; do
  cp "$build/demo-c$n.c$n" "$cart/neocast-c$n.c$n"
  chips+=("neocast-c$n.c$n")
  n=$((n + 1))
done
if [ $(( ${#chips[@]} % 2 )) -ne 0 ]; then
  echo "error: \"$build\" holds ${#chips[@]} C ROMs; they come in pairs" >&2
  exit 1
fi
printf '\377\000%.0s' $(seq 32) | dd of="$cart/neocast-c1.c1" bs=64 seek=1 conv=notrunc status=none

# The software list: each ROM with its size and checksums, so the emulator loads it silently.
crc() { gzip -c "$1" | tail -c 8 | od -An -tx4 -N4 | tr -d ' '; }
rom() { # rom NAME OFFSET [LOADFLAG]
  local file=$cart/$1 flag=""
  [ -n "${3:-}" ] && flag="loadflag=\"$3\" "
  printf '\t\t\t\t<rom %sname="%s" offset="0x%x" size="0x%x" crc="%s" sha1="%s"/>\n' "$flag" "$1" \
    "$2" "$(stat -c %s "$file")" "$(crc "$file")" "$(sha1sum "$file" | cut -d' ' -f1)"
}
area() { printf '\t\t\t<dataarea name="%s" %ssize="0x%x">\n' "$1" "$2" "$3"; }
chip=$(stat -c %s "$cart/${chips[0]}")
{
  printf '<?xml version="1.0"?>\n<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">\n'
  printf '<!-- neocast: the viewer of a built game, written by examples/game/viewer/pack.sh -->\n'
  printf '<softwarelist name="neogeo" description="neocast">\n'
  printf '\t<software name="neocast">\n\t\t<description>neocast viewer</description>\n'
  printf '\t\t<year>2026</year>\n\t\t<publisher>neocast</publisher>\n'
  printf '\t\t<part name="cart" interface="neo_cart">\n'
  area maincpu 'width="16" endianness="big" ' 0x100000
  rom neocast-p1.p1 0 load16_word_swap
  printf '\t\t\t</dataarea>\n'
  area fixed "" 0x20000
  rom neocast-s1.s1 0
  printf '\t\t\t</dataarea>\n'
  area audiocpu "" 0x20000
  rom neocast-m1.m1 0
  printf '\t\t\t</dataarea>\n'
  area ymsnd:adpcma "" 0x80000
  rom neocast-v1.v1 0
  printf '\t\t\t</dataarea>\n'
  area sprites "" $((chip * ${#chips[@]}))
  for i in "${!chips[@]}"; do
    rom "${chips[$i]}" $(((i / 2) * 2 * chip + i % 2)) load16_byte
  done
  printf '\t\t\t</dataarea>\n\t\t</part>\n\t</software>\n</softwarelist>\n'
} >"$work/hash/neogeo.xml"

rm -f "$work"/*.o
rm -rf "$romset"
mv "$work" "$romset"
trap - EXIT
chmod 755 "$romset"
