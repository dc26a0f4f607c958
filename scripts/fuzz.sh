#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan + UBSan) and runs each one for a bounded
# time, in parallel, from its seed corpus and the kept finds. A find fails the run; the input
# that caused it is left in build/fuzz/session/ (see docs/TESTING.md).
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(planecast glyphcast png manifest map)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

session=build/fuzz/session
rm -rf "$session"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$session/$t"
    build/fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$session/$t-" "$session/$t" "fuzz/corpus/$t" "fuzz/crashers/$t" \
        >"$session/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$session/$t.log")
        cov=$(grep -o 'cov: [0-9]*' "$session/$t.log" | tail -n 1)
        echo "fuzz $t: ${seconds}s, ${runs:-?} runs, $cov, no finding"
    else
        status=1
        echo "fuzz $t: FINDING (log: $session/$t.log)"
        tail -n 40 "$session/$t.log"
    fi
done
exit $status
