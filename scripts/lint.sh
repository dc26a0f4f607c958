#!/usr/bin/env bash
# Static checks over the project's own code: formatting (.clang-format), clang-tidy (.clang-tidy)
# and cppcheck, the analysers reading the release build's compile_commands.json. Any finding
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -f build/release/compile_commands.json ] || cmake --preset release >/dev/null

mapfile -t analysed < <(find frame sprite fix host assets cli -name '*.cpp' | sort)
mapfile -t formatted < <(find frame sprite fix host assets cli bench tests fuzz \( -name '*.cpp' -o -name '*.h' \) | sort)

echo "== clang-format (${#formatted[@]} files)"
clang-format --dry-run -Werror "${formatted[@]}"

echo "== clang-tidy (${#analysed[@]} files)"
printf '%s\n' "${analysed[@]}" |
    xargs -P "$(( $(nproc) < 4 ? $(nproc) : 4 ))" -n 1 clang-tidy -p build/release --quiet 2>/dev/null

echo "== cppcheck"
filters=()
for dir in frame sprite fix host assets cli; do filters+=("--file-filter=$dir/*"); done
# useStlAlgorithm: a plain loop over a string's characters reads better than std::transform.
cppcheck --project=build/release/compile_commands.json "${filters[@]}" --std=c++20 \
    --enable=warning,style,performance,portability --suppress=useStlAlgorithm --inline-suppr \
    --error-exitcode=1 --quiet
echo "lint: clean"
