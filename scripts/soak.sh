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
#   scripts/soak.sh [ROUNDS]      NEOCAST=path/to/neocast (default build/release/neocast), and
#                                 neocast_faults beside it
#
# Not part of the test suites: it takes a few minutes. On a failure the project is kept.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-100}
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
echo "  every rebuild succeeded (mean $((rebuild_ms / rounds)) ms), matched the clean build byte for" \
    "byte and left no .neocast-* file"
