#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project. Packages already
# present are left alone, so a second run costs nothing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libbenchmark-dev libpng-dev
          libcli11-dev)
# Fuzzing (clang with libFuzzer and the sanitizer runtimes) and the static checks.
packages+=(clang libclang-rt-14-dev clang-tidy cppcheck clang-format)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
