#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the release build and its .deb,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, both Windows builds
# (x86 and x64) with the suite run on each under Wine and their ZIPs tried, and a bounded
# fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh --test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
tools/check-packages.sh deb build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMANIFEST_DUMP_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

for arch in x86 x64; do
  tools/windows.sh --test "$arch" "build-windows-$arch"
  tools/check-packages.sh zip "$arch" "build-windows-$arch"
done

if [[ -x fuzz/run.sh ]]; then
  fuzz/run.sh --ci
fi
