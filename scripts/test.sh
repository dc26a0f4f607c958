#!/usr/bin/env bash
# Builds and runs every test suite: the release build, then the develop build (warnings as
# errors, AddressSanitizer + UndefinedBehaviorSanitizer); then the static checks, a bounded run of
# each fuzzer (NEOCAST_FUZZ_SECONDS, default 60), and the Windows DLLs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

# Configures, builds and tests each preset named.
run_presets() {
  for preset in "$@"; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
  done
}

run_presets release develop

echo "== lint"
bash scripts/lint.sh
echo "== fuzz"
bash scripts/fuzz.sh "${NEOCAST_FUZZ_SECONDS:-60}"

# The Windows DLLs, cross-built with MinGW-w64; their suites run under Wine.
bash scripts/setup.sh windows
run_presets win32 win64
