#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks; the ratio table comes last.
#   scripts/bench.sh [ARGS]            the palette table of real sheets (scripts/palette_sheets.sh,
#                                      which installs their data packages), then
#                                      bench/neocast_bench: the encoders, the writes, neocast end
#                                      to end, the asset build and the palette packer. ARGS go to
#                                      Google Benchmark, e.g. --benchmark_filter='write/.*/4096'
#   scripts/bench.sh decoders [ARGS]   bench/png_decoders: libpng against libspng on the
#                                      benchmarks' generated PNGs and on the PNGs of two Debian
#                                      game data packages, which it installs. ARGS such as
#                                      --rounds 31
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = decoders ]; then
  shift
  bash scripts/setup.sh decoders
  cmake --preset release >/dev/null
  cmake --build --preset release
  exec build/release/bench/png_decoders "$@" crawl=/usr/share/crawl/dat/tiles \
    freeciv=/usr/share/games/freeciv
fi
bash scripts/setup.sh test
cmake --preset release >/dev/null
cmake --build --preset release
# The palette counts of real sheets first (it installs their data packages).
bash scripts/palette_sheets.sh
exec build/release/bench/neocast_bench --benchmark_min_time=0.3 "$@"
