#!/usr/bin/env bash
# SIGKILL soak of `neocast build`: ROUNDS (default 100) builds of a generated project (sheets of
# 2048x2048 random tiles, 32-48 MiB of C ROM, half a second or more a build) killed at a random
# moment, each followed by a rebuild that must succeed, match a clean build of the same manifest
# byte for byte (outputs and lock) and leave no .neocast-* file behind. The manifest alternates
# between two versions (ten sheets in two chip pairs, eleven in three), so every killed build
# replaces a set that differs from its own and removes or adds chips. A commit lasts a few
# milliseconds, which few random moments hit: every fourth round is a build of neocast_faults
# that pauses 20 ms after each rename, killed at a random moment of its commit.
#
#   NEOCAST=path/to/neocast (default build/release/neocast), and neocast_faults beside it.
#
# Then REDUCE (default 100) random projects that reduce (true-colour sprites and fix images of
# random colours, ramps and transparency; random max_palettes, first_palette and given palettes,
# cart or CD), each built, built again with nothing changed, and checked: the second build writes
# every output and the lock byte for byte as the first did, and every palette the build made (all
# but those [target] gives) shows some tile in the map.
#
#   scripts/soak.sh [ROUNDS [REDUCE]]
#
# Not part of the test suites: it takes a few minutes. On a failure the project is kept.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-100}
reduce_rounds=${2:-100}
neocast=$(realpath "${NEOCAST:-build/release/neocast}")
faults=$(dirname "$neocast")/neocast_faults
for program in "$neocast" "$faults"; do
    [ -x "$program" ] || { echo "soak: no $program; build the release preset first" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/neocast-soak-XXXXXX")
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT
fail() {
    keep=1
    echo "soak: round $round: $*; the project is kept in $work" >&2
    exit 1
}

# The sheets: random tile files drawn back into indexed PNGs by neocast's own preview.
for i in $(seq 1 11); do
    head -c $((2 << 20)) /dev/urandom >"$work/tiles$i.spr"
    "$neocast" preview -q "$work/tiles$i.spr" --size 2048x2048 -o "$work/sheet$i.png"
    rm "$work/tiles$i.spr"
done

manifest() { # version (0 or 1) into the directory $2
    {
        printf '[target]\nsystem = "cart"\nname = "soak"\ncrom_size = "8MiB"\n'
        printf 'crom_pairs = %d\n' $(($1 + 2))
        for i in $(seq 1 $(($1 + 10))); do
            printf '\n[[sprite]]\nname = "sheet%d"\nimage = "sheet%d.png"\nframe = "64x64"\n' "$i" "$i"
        done
    } >"$2/neocast.toml"
}

# The clean build of each version, from nothing.
round=clean
for v in 0 1; do
    mkdir "$work/clean$v"
    cp "$work"/sheet*.png "$work/clean$v/"
    manifest "$v" "$work/clean$v"
    (cd "$work/clean$v" && "$neocast" build -q) || fail "the clean build failed"
done

# Which set out/ and the lock hold: "old" or "new" when all match one clean build, else "mixed".
state() { # old-version new-version
    local old=1 new=1 f name
    for f in "$work"/clean"$1"/out/* "$work"/clean"$2"/out/* "$work/clean$2/neocast.lock"; do
        name=${f#"$work"/clean?/}
        matches "$name" "$1" || old=0
        matches "$name" "$2" || new=0
    done
    if [ "$old" = 1 ]; then echo old; elif [ "$new" = 1 ]; then echo new; else echo mixed; fi
}
matches() { # name version: the project's file is the clean build's, or both are absent
    if [ -e "$work/clean$2/$1" ]; then
        cmp -s "$work/project/$1" "$work/clean$2/$1"
    else
        [ ! -e "$work/project/$1" ]
    fi
}

# The project, built; then how long a build of each version that replaces the other's set takes
# (in ms), the span in which the kills fall.
mkdir "$work/project"
cp "$work"/sheet*.png "$work/project/"
manifest 1 "$work/project"
(cd "$work/project" && "$neocast" build -q) || fail "the first build failed"
declare -a took=(0 0)
for _ in 1 2 3; do
    for v in 0 1; do
        manifest "$v" "$work/project"
        start=$(date +%s%N)
        (cd "$work/project" && "$neocast" build -q) || fail "a build failed"
        took[v]=$((took[v] + ($(date +%s%N) - start) / 3000000))
    done
done

declare -A seen=([old]=0 [mixed]=0 [new]=0)
finished=0 swept_files=0 swept_bytes=0 most_bytes=0 rebuild_ms=0
for round in $(seq 1 "$rounds"); do
    v=$((round % 2))
    manifest "$v" "$work/project"
    if [ $((round % 4)) = 0 ]; then
        pauses=$(for n in $(seq 1 12); do printf 'renamed:%d:sleep=20,' "$n"; done)
        (cd "$work/project" && NEOCAST_COMMIT_FAULT=${pauses%,} exec "$faults" build -q) &
        pid=$!
        # The commit has begun once the earlier files have second names.
        while kill -0 "$pid" 2>/dev/null &&
            [ -z "$(find "$work/project/out" -maxdepth 1 -name '.neocast-*.old' -print -quit)" ]; do
            sleep 0.002
        done
        delay=$((RANDOM * 200 / 32768))
    else
        (cd "$work/project" && exec "$neocast" build -q) &
        pid=$!
        # A moment in the last three quarters of a build's length: the first quarter decodes the
        # sheets, where a kill finds nothing written yet.
        delay=$((took[v] / 4 + RANDOM * took[v] * 3 / 4 / 32768))
    fi
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    status=0
    { wait "$pid"; } 2>/dev/null || status=$?
    [ "$status" = 0 ] && finished=$((finished + 1))
    [ "$status" = 0 ] || [ "$status" = 137 ] || fail "the killed build ended with $status"
    s=$(state $((1 - v)) "$v")
    seen[$s]=$((seen[$s] + 1))
    left=$(find "$work/project" -name '.neocast-*' | wc -l)
    bytes=$(find "$work/project" -name '.neocast-*' -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
    swept_files=$((swept_files + left))
    swept_bytes=$((swept_bytes + bytes))
    [ "$bytes" -gt "$most_bytes" ] && most_bytes=$bytes

    start=$(date +%s%N)
    (cd "$work/project" && "$neocast" build -q) || fail "the rebuild failed"
    rebuild_ms=$((rebuild_ms + ($(date +%s%N) - start) / 1000000))
    diff -r "$work/project/out" "$work/clean$v/out" >/dev/null ||
        fail "the rebuild's outputs differ from the clean build's"
    cmp -s "$work/project/neocast.lock" "$work/clean$v/neocast.lock" ||
        fail "the rebuild's lock differs from the clean build's"
    [ -z "$(find "$work/project" -name '.neocast-*')" ] || fail "the rebuild left .neocast-* files"
done

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
echo "soak: $rounds rounds of neocast build killed by SIGKILL (a build: ${took[0]} and ${took[1]} ms)"
echo "  the kill left the earlier set in ${seen[old]}, a mix in ${seen[mixed]}, the new set in ${seen[new]}" \
    "(finished before the kill: $finished)"
echo "  left behind and swept by the rebuild: $swept_files files, $(mib "$swept_bytes")" \
    "(at most $(mib "$most_bytes") a kill)"
echo "  every rebuild succeeded (mean $((rebuild_ms / (rounds > 0 ? rounds : 1))) ms), matched the" \
    "clean build byte for byte and left no .neocast-* file"

# Reduce projects built twice. Round r's project comes from seed r: a failure names the round,
# and the project stays for the next run to read.
project() { # seed directory
    python3 - "$1" "$2" <<'PYTHON'
import random, struct, sys, zlib

seed, folder = int(sys.argv[1]), sys.argv[2]
rng = random.Random(seed)

def png(path, width, height, pixels):  # pixels: (r, g, b, a) rows
    rows = b"".join(b"\0" + bytes(c for p in pixels[y * width:(y + 1) * width] for c in p)
                    for y in range(height))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

def colour():
    return (rng.randrange(256), rng.randrange(256), rng.randrange(256), 255)

def art(width, height, side):
    """Tiles of side x side, each noise, a ramp of 2-60 colours or a copy of an earlier tile."""
    clear = rng.choice([0, 0, 0.1, 0.5])
    tiles = []
    pixels = [None] * (width * height)
    for top in range(0, height, side):
        for left in range(0, width, side):
            kind = rng.random()
            if tiles and kind < 0.15:
                tile = rng.choice(tiles)
            elif kind < 0.5:
                tile = [colour() for _ in range(side * side)]
            else:
                start, step = colour(), [rng.randrange(-12, 13) for _ in range(3)]
                ramp = [tuple(max(0, min(255, start[c] + k * step[c])) for c in range(3)) + (255,)
                        for k in range(rng.randrange(2, 61))]
                tile = [rng.choice(ramp) for _ in range(side * side)]
            tile = [(0, 0, 0, 0) if rng.random() < clear else p for p in tile]
            tiles.append(tile)
            for i, p in enumerate(tile):
                pixels[(top + i // side) * width + left + i % side] = p
    return pixels

cart = rng.random() < 0.7
lines = ["[target]", 'system = "%s"' % ("cart" if cart else "cd"), 'name = "game"']
if cart:
    lines.append('crom_size = "4MiB"')
lines.append("reduce = true")
first = rng.choice([1, 1, 1, 2, 5])
if first != 1:
    lines.append("first_palette = %d" % first)
given = rng.choice([0, 0, 0, 1, 2])
if given:
    lines.append("palettes = [%s]" % ", ".join(
        "[%s]" % ", ".join('"#%02x%02x%02x"' % colour()[:3] for _ in range(rng.randrange(1, 16)))
        for _ in range(given)))
if rng.random() < 0.7:
    lines.append("max_palettes = %d" % (given + rng.randrange(1, 20)))
for kind, side in (("sprite", 16), ("fix", 8)):
    for k in range(rng.randrange(1, 4) if kind == "sprite" else rng.randrange(0, 2)):
        width, height = side * rng.randrange(1, 13), side * rng.randrange(1, 13)
        name = "%s%d" % (kind, k)
        png("%s/%s.png" % (folder, name), width, height, art(width, height, side))
        lines += ["", "[[%s]]" % kind, 'name = "%s"' % name, 'image = "%s.png"' % name]
with open(folder + "/neocast.toml", "w") as f:
    f.write("\n".join(lines) + "\n")
PYTHON
}

# The palettes out/game.json's map has past those [target] gives, and those of them that show no
# tile there.
unused() { # directory
    python3 - "$1" <<'PYTHON'
import json, re, sys

folder = sys.argv[1]
game = json.load(open(folder + "/out/game.json"))
target = open(folder + "/neocast.toml").read().split("\n[[")[0]
given = re.search(r"^palettes = \[(.*)\]$", target, re.M)
given = given.group(1).count("[") if given else 0
used = set()
def walk(node):
    if isinstance(node, dict):
        if "palette" in node and "tile" in node:
            used.add(node["palette"])
        for value in node.values():
            walk(value)
    elif isinstance(node, list):
        for value in node:
            walk(value)
walk(game["sprites"])
walk(game["fix"])
first = game["first_palette"]
made = range(first + given, first + len(game["palettes"]))
print(len(made), " ".join(str(n) for n in made if n not in used))
PYTHON
}

refused=0 made=0
for r in $(seq 1 "$reduce_rounds"); do
    round="reduce $r"
    dir="$work/reduce$r"
    mkdir "$dir"
    project "$r" "$dir"
    if ! (cd "$dir" && "$neocast" build -q 2>"$dir/first.err"); then
        refused=$((refused + 1))
        continue
    fi
    cp -r "$dir/out" "$dir/once"
    cp "$dir/neocast.lock" "$dir/once.lock"
    (cd "$dir" && "$neocast" build -q 2>/dev/null) || fail "the second build failed ($dir)"
    diff -r "$dir/out" "$dir/once" >/dev/null ||
        fail "the second build's outputs differ from the first's ($dir)"
    cmp -s "$dir/neocast.lock" "$dir/once.lock" ||
        fail "the second build's lock differs from the first's ($dir)"
    read -r count left < <(unused "$dir")
    [ -z "$left" ] || fail "palettes $left show no tile ($dir)"
    made=$((made + count))
    rm -rf "$dir"
done
echo "soak: $reduce_rounds reduce projects built twice ($refused refused by the first build):" \
    "every second build wrote the first's bytes, lock included, and each of the $made palettes" \
    "made showed some tile"
