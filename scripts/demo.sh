#!/usr/bin/env bash
# Builds the plug-ins (release) and shows where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
ls -l build/release/libplanecast.so build/release/libglyphcast.so
