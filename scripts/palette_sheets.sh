#!/usr/bin/env bash
# Palettes for the real sprite sheets of bench/palette_sheets.txt: installs the Debian game-data
# packages that hold them (only here, never for the tests), builds the release preset and prints
# the table of bench/palette_sheets.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t packages < <(grep -v '^#' bench/palette_sheets.txt | awk 'NF { print $1 }' | sort -u)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "palette_sheets: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target palette_sheets
build/release/bench/palette_sheets bench/palette_sheets.txt
