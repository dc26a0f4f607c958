#!/usr/bin/env bash
# Palettes for the real sprite sheets of bench/palette_sheets.txt: installs the Debian game-data
# packages that hold them (only here, never for the tests), builds the release preset and prints
# the table of bench/palette_sheets.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh sheets
cmake --preset release >/dev/null
cmake --build --preset release --target palette_sheets
build/release/bench/palette_sheets bench/palette_sheets.txt
