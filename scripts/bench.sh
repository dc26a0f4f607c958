#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks: the palette table of real sheets
# (scripts/palette_sheets.sh), then Google Benchmark; the ratio table comes last.
# Extra arguments go to Google Benchmark, e.g. --benchmark_filter='write/.*/4096'.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
cmake --preset release >/dev/null
cmake --build --preset release
# The palette counts of real sheets first (it installs their data packages).
bash scripts/palette_sheets.sh
exec build/release/bench/neocast_bench --benchmark_min_time=0.3 "$@"
