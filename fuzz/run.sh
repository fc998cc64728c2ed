#!/usr/bin/env bash
# Builds the libFuzzer target with clang and fuzzes the whole tool from a seed corpus that
# the test builder writes, plus the saved inputs in tests/data/fuzz-regressions.
#
#   fuzz/run.sh --ci                  bounded run in one process, for CI
#   fuzz/run.sh --minutes N [--jobs J]  longer run by hand; J processes (libFuzzer -fork)
#
# Exits non-zero when libFuzzer reports anything: a crash, a sanitizer report, a leak, a
# timeout or running out of memory. Findings go to BUILD/fuzz-artifacts/. The build folder
# is $FUZZ_BUILD_DIR, by default build-fuzz at the top of the repository; --minutes runs
# keep their growing corpus in BUILD/fuzz-corpus between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/run.sh --ci | --minutes N [--jobs J]" >&2
  exit 1
}

mode=""
minutes=0
jobs=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --ci) mode=ci; shift ;;
    --minutes) [[ $# -ge 2 && "$2" =~ ^[0-9]+$ && "$2" -gt 0 ]] || usage; mode=manual; minutes=$2; shift 2 ;;
    --jobs) [[ $# -ge 2 && "$2" =~ ^[0-9]+$ && "$2" -gt 0 ]] || usage; jobs=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ -n "$mode" ]] || usage

if ! command -v clang++-14 >/dev/null || [[ ! -d /usr/lib/llvm-14/lib/clang ]] ||
   ! compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  tools/setup.sh --test
fi

build=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DMANIFEST_DUMP_FUZZ=ON -DMANIFEST_DUMP_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target manifest_fuzz manifest_fuzz_corpus

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
"$build/fuzz/manifest_fuzz_corpus" "$seeds"

if [[ "$mode" == ci ]]; then
  # A fresh corpus each time, so that a CI run depends on the commit alone.
  corpus="$build/fuzz-ci-corpus"
  rm -rf "$corpus"
  seconds=120
  jobs=1
else
  corpus="$build/fuzz-corpus"
  seconds=$((minutes * 60))
fi
mkdir -p "$corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts"

inputs=("$corpus" "$seeds")
if compgen -G "tests/data/fuzz-regressions/*" >/dev/null; then
  inputs+=(tests/data/fuzz-regressions)
fi
flags=(-dict=fuzz/manifest.dict -max_len=1048576 -timeout=10 -rss_limit_mb=2048
       -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
if [[ "$jobs" -gt 1 ]]; then
  flags+=(-fork="$jobs")
fi

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
"$build/fuzz/manifest_fuzz" "${flags[@]}" "${inputs[@]}" || status=$?
if compgen -G "$artifacts/*" >/dev/null; then
  echo "fuzz/run.sh: libFuzzer left findings in $artifacts:" >&2
  ls -l "$artifacts" >&2
  [[ $status -ne 0 ]] || status=1
fi
if [[ $status -ne 0 ]]; then
  echo "fuzz/run.sh: FAILED (status $status); replay with $build/fuzz/manifest_fuzz FILE" >&2
fi
exit "$status"
