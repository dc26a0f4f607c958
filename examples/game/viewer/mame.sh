#!/usr/bin/env bash
# Runs a ROM set made by pack.sh in MAME's "aes" driver: the cartridge "neocast" from the set's
# own software list, the system ROM named for the driver's development BIOS ("devel"; ours, so
# MAME reports its checksum as wrong and runs it).
#   mame.sh ROMSET run              a window, until you close it or a signal ends the script
#                                   (SIGINT, SIGTERM, SIGHUP); it needs a display
#   mame.sh ROMSET snapshot DIR     headless: DIR/frame-0.png ... frame-7.png, one for each
#                                   value of the auto-animation counter (snapshot.lua)
# MAME is looked for on PATH, then in /usr/games (where Debian installs it); MAME=path overrides.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 2 ]; then
  echo "usage: mame.sh ROMSET run | mame.sh ROMSET snapshot DIR" >&2
  exit 2
fi
mode=$2
# Without a display, SDL gives MAME an offscreen one, where the machine runs unseen at full speed
# and never ends.
if [ "$mode" = run ] && [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}" ] &&
   [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "error: no display for MAME's window: neither DISPLAY nor WAYLAND_DISPLAY is set" >&2
  echo "       (\"make snapshot\" runs the set headless and saves what it shows as PNGs.)" >&2
  exit 1
fi
romset=$(cd "$1" && pwd)
if [ "$mode" = snapshot ]; then
  [ $# -eq 3 ] || { echo "usage: mame.sh ROMSET snapshot DIR" >&2; exit 2; }
  mkdir -p "$3"
  out=$(cd "$3" && pwd)
fi
mame=${MAME:-$(command -v mame || echo /usr/games/mame)}
if ! [ -x "$mame" ]; then
  echo "error: \"$mame\" not found: install mame (scripts/setup.sh test)" >&2
  exit 1
fi
# MAME writes its settings and memory-card files into the folder it runs in: the set's own.
mkdir -p "$romset/home"
cd "$romset/home"
machine=(aes -bios devel -rompath "$romset/roms" -hashpath "$romset/hash" -cart neocast
         -skip_gameinfo)
case $mode in
  run)
    # With your own MAME settings (video, keys): the command line overrides only the above.
    # MAME 0.251 takes SIGINT and SIGTERM (through SDL) as a request to quit, which it does not
    # act on while it shows its notice about the ROMs, nor without a window. So it runs as a
    # child, and a signal to this script asks it to quit, ends it 2 seconds later if it has not,
    # and then ends the script by the same signal (so make stops as the signal says).
    # The traps are set first, so that a signal that comes as MAME starts ends it too ($! is
    # MAME once it has started, and empty before).
    stop() {
      trap - "$1"
      local pid=${!:-}
      if [ -n "$pid" ]; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 20); do
          kill -0 "$pid" 2>/dev/null || break
          sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
      fi
      kill -"$1" $$
    }
    for signal in INT TERM HUP; do
      trap "stop $signal" "$signal"
    done
    "$mame" "${machine[@]}" -window &
    status=0
    wait $! || status=$?
    exit "$status"
    ;;
  snapshot)
    # Into a folder of its own, whose frames replace DIR's only once all are there.
    shots=$romset/snapshots
    rm -rf "$shots"
    mkdir "$shots"
    status=0
    # No settings read (-noreadconfig): the run is the same on every machine. (In a subshell
    # that waits for it, so that a crash is reported into the log.)
    (NEOCAST_VIEWER=$here "$mame" "${machine[@]}" -noreadconfig -video none -sound none \
      -nothrottle -seconds_to_run 20 -autoboot_script "$here/snapshot.lua" \
      -snapshot_directory "$shots"; exit $?) >"$romset/mame.log" 2>&1 || status=$?
    # MAME 0.251 may crash while tearing down after a Lua script ended the run (status 139):
    # the snapshots taken inside the run are what counts.
    for n in 0 1 2 3 4 5 6 7; do
      if ! [ -s "$shots/frame-$n.png" ]; then
        echo "error: MAME (status $status) wrote no \"$shots/frame-$n.png\"; its output:" >&2
        cat "$romset/mame.log" >&2
        exit 1
      fi
    done
    mv -f "$shots"/frame-*.png "$out"/
    ;;
  *)
    echo "error: mode \"$mode\" is neither run nor snapshot" >&2
    exit 2
    ;;
esac
