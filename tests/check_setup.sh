#!/bin/sh
# The demo's set-up installs what building and running neocast needs and nothing of the tests':
# no test framework, benchmark library, fuzzing compiler, linter or emulator. The test set-up
# has them.
set -eu
setup=$1
build=$(bash "$setup" list build)
test=$(bash "$setup" list test)
status=0
for p in googletest libgtest-dev libbenchmark-dev libspng-dev clang libclang-rt-14-dev clang-tidy \
         cppcheck clang-format g++-mingw-w64-i686 wine mame binutils-m68k-linux-gnu; do
  if printf '%s\n' "$build" | grep -qx "$p"; then
    echo "the demo's set-up installs $p, which only the tests need"
    status=1
  fi
done
for p in cmake g++ libpng-dev libcli11-dev googletest libgtest-dev libbenchmark-dev libspng-dev \
         clang-tidy mame binutils-m68k-linux-gnu; do
  if ! printf '%s\n' "$test" | grep -qx "$p"; then
    echo "the test set-up lacks $p"
    status=1
  fi
done
exit $status
