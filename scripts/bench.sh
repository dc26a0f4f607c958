#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks; the ratio table comes last.
# Extra arguments go to Google Benchmark, e.g. --benchmark_filter='write/.*/4096'.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bench/neocast_bench --benchmark_min_time=0.3 "$@"
