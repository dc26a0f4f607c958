#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, for one of three jobs. Packages already present are
# left alone, so a second run costs nothing.
#   scripts/setup.sh            building and running neocast (scripts/demo.sh)
#   scripts/setup.sh test       also the test suites, static checks, fuzzers and benchmarks
#   scripts/setup.sh windows    also the MinGW-w64 cross compilers and Wine (with 32-bit support)
#   scripts/setup.sh decoders   the test job's, and the real PNGs of the decoder comparison
#                               (scripts/bench.sh decoders): two Debian game data packages
#   scripts/setup.sh sheets     the test job's, and the game data packages that hold the real
#                               sheets of bench/palette_sheets.txt (scripts/palette_sheets.sh)
#   scripts/setup.sh list JOB   print the packages of JOB (build, test, windows, decoders or
#                               sheets), install nothing
set -euo pipefail
job=${1:-build}
list=false
if [ "$job" = list ]; then
  list=true
  job=${2:-build}
fi

# neocast and the plug-ins: compiler, CMake, libpng, CLI11, toml++ and nlohmann-json (the build);
# make for the example game.
packages=(cmake ninja-build g++ make pkg-config libpng-dev libcli11-dev libtomlplusplus-dev
          nlohmann-json3-dev)
if [ "$job" = test ] || [ "$job" = windows ] || [ "$job" = decoders ] || [ "$job" = sheets ]; then
  # The suites and benchmarks (libspng for the decoder comparison); fuzzing (clang with
  # libFuzzer and the sanitizer runtimes) and the static checks.
  packages+=(googletest libgtest-dev libbenchmark-dev libspng-dev clang libclang-rt-14-dev
             clang-tidy cppcheck clang-format)
  # The emulator suite: MAME (into /usr/games) and a 68000 assembler and linker for the viewer.
  packages+=(mame binutils-m68k-linux-gnu)
fi
if [ "$job" = windows ]; then
  # Wine's console programs need none of the packages that Wine recommends (graphics, sound,
  # printing, Kerberos...): both Windows suites pass on a fresh Debian 12 without them.
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386)
fi

if [ "$job" = decoders ]; then
  # Pixel art as games ship it: Dungeon Crawl's tile sheets and Freeciv's tilesets and flags
  # (about 28 MB to download).
  packages+=(crawl-tiles-data freeciv-data)
fi
if [ "$job" = sheets ]; then
  # The packages named in the sheets' list, each once.
  mapfile -t -O "${#packages[@]}" packages < <(grep -v '^#' "$(dirname "$0")/../bench/palette_sheets.txt" |
    awk 'NF { print $1 }' | sort -u)
fi

if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# Another install (unattended-upgrades, a second set-up) may hold dpkg's or apt's lock: wait for
# it, up to five minutes, saying who holds it, rather than fail at once. apt-get waits for dpkg's
# lock itself (DPkg::Lock::Timeout), silently, and not at all for the package lists' lock, so
# every lock is looked for here (lslocks, of util-linux) before each step.
lock_wait=300
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
               /var/cache/apt/archives/lock)
# The first package lock held, as "PATH PID COMMAND"; nothing when none is (or without lslocks).
lock_holder() {
  command -v lslocks >/dev/null || return 0
  lslocks -n -r -o PATH,PID,COMMAND 2>/dev/null | awk -v locks="${package_locks[*]}" '
    BEGIN { n = split(locks, l, " "); for (i = 1; i <= n; i++) lock[l[i]] = 1 }
    ($1 in lock) && !found { print; found = 1 }'
}
wait_for_package_lock() {
  local deadline=$((SECONDS + lock_wait)) holder said="" path pid command
  while holder=$(lock_holder) && [ -n "$holder" ]; do
    read -r path pid command <<<"$holder"
    if ((SECONDS >= deadline)); then
      echo "error: \"$path\" is still held by process $pid ($command) after" \
           "$((lock_wait / 60)) minutes; try again once that install has finished" >&2
      exit 1
    fi
    if [ "$holder" != "$said" ]; then
      echo "setup: another package install holds \"$path\" (process $pid, $command):" \
           "waiting for it, up to $((lock_wait / 60)) minutes"
      said=$holder
    fi
    sleep 2
  done
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # 32-bit Wine comes from the i386 architecture, which dpkg must know first.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture to dpkg"
    wait_for_package_lock
    $sudo dpkg --add-architecture i386
  fi
  echo "setup: installing ${missing[*]}"
  wait_for_package_lock
  $sudo apt-get -o DPkg::Lock::Timeout=$lock_wait update -qq
  wait_for_package_lock
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=$lock_wait install -y -qq \
    --no-install-recommends "${missing[@]}"
fi
