#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the release build, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, again under ThreadSanitizer,
# a bounded fuzz run, and the benchmark's smallest manifest as a smoke test.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh --test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The benchmark's smallest manifest, as a smoke test of the benchmark and of the threads.
bench/threads.sh --smoke --build build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMANIFEST_DUMP_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMANIFEST_DUMP_SANITIZE_THREAD=ON
cmake --build build-tsan -j "$jobs"
# halt_on_error: the first race fails the test that met it. The payload of 32 Mi entries
# takes about 19 GB under ThreadSanitizer, so it runs alone, after the others.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
tsan_alone=HostileFilesTest.PayloadOfTensOfMillionsOfEmptyEntries
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -E "$tsan_alone"
ctest --test-dir build-tsan --output-on-failure -R "$tsan_alone"
unset TSAN_OPTIONS

if [[ -x fuzz/run.sh ]]; then
  fuzz/run.sh --ci
fi
