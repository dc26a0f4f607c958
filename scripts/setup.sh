#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project. Packages already
# present are left alone, so a second run costs nothing.
#   scripts/setup.sh            the Linux build and its tests
#   scripts/setup.sh windows    also the MinGW-w64 cross compilers and Wine (with 32-bit support)
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libbenchmark-dev libpng-dev
          libcli11-dev)
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386)
fi
# Fuzzing (clang with libFuzzer and the sanitizer runtimes) and the static checks.
packages+=(clang libclang-rt-14-dev clang-tidy cppcheck clang-format)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # 32-bit Wine comes from the i386 architecture, which dpkg must know first.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture to dpkg"
    $sudo dpkg --add-architecture i386
  fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
