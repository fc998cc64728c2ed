#!/usr/bin/env bash
# Installs what is missing, then runs the quick start (tools/demo.sh) and installs what it
# built into a scratch prefix, then builds and runs every test: the release build, its .deb and
# the benchmark's smallest manifest as a smoke test; the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and again under ThreadSanitizer; both Windows builds (x86 and
# x64) with the suite run on each under Wine and their ZIPs tried; and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh --test
jobs=$(nproc)
# The check builds take every compiler warning for an error; a user's build does not.
werror=-DMANIFEST_DUMP_WERROR=ON

# The quick start: what demo.sh builds is all that `cmake --install build` needs.
tools/demo.sh >/dev/null
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix" >/dev/null
for page in man/*.1; do
  program=$(basename "$page" .1)
  test -f "$prefix/share/man/man1/$program.1.gz"
  test -x "$prefix/bin/$program"
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON "$werror"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
tools/check-packages.sh deb build
# The benchmark's smallest manifest, as a smoke test of the benchmark and of the threads.
bench/threads.sh --smoke --build build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMANIFEST_DUMP_SANITIZE=ON "$werror"
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMANIFEST_DUMP_SANITIZE_THREAD=ON "$werror"
cmake --build build-tsan -j "$jobs"
# halt_on_error: the first race fails the test that met it. The payload of 32 Mi empty
# entries is left out here: it takes about 19 GB under ThreadSanitizer, and its threads run
# the same code as those of every other large manifest of the suite.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -E HostileFilesTest.PayloadOfTensOfMillionsOfEmptyEntries

for arch in x86 x64; do
  tools/windows.sh --test "$arch" "build-windows-$arch" "$werror"
  tools/check-packages.sh zip "$arch" "build-windows-$arch"
done

if [[ -x fuzz/run.sh ]]; then
  fuzz/run.sh --ci
fi
