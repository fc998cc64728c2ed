#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes them, each from the corpus committed in
# fuzz/corpus/TARGET, a seed corpus that the test builder writes and its saved findings:
#
#   manifest  the whole tool over one manifest file (saved findings: tests/data/fuzz-regressions)
#   split     the split payload decode against one parse (tests/data/split-fuzz-regressions)
#   store     a store file's check and decode against a chunk (tests/data/store-fuzz-regressions)
#   key       the readers of signing and public keys, PEM and DER (tests/data/key-fuzz-regressions)
#
#   fuzz/run.sh --ci                      bounded run for CI: each target 60 s in one process
#   fuzz/run.sh --minutes N [--jobs J] [--target T]
#                                         longer run by hand: J processes (libFuzzer -fork)
#                                         in all; every target at once, J/(targets) each,
#                                         unless one is named
#   fuzz/run.sh --merge [--target T]      merges the corpus of the --minutes runs into the
#                                         committed one, minimised (libFuzzer -merge=1)
#
# Exits non-zero when libFuzzer reports anything: a crash, a sanitizer report, a leak, a
# timeout or running out of memory. Findings go to BUILD/fuzz-artifacts/TARGET/. The build
# folder is $FUZZ_BUILD_DIR, by default build-fuzz at the top of the repository; --minutes
# runs keep their growing corpus in BUILD/fuzz-corpus/TARGET between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/run.sh --ci | --minutes N [--jobs J] [--target manifest|split|store|key] | --merge [--target manifest|split|store|key]" >&2
  exit 1
}

mode=""
minutes=0
jobs=1
targets=(manifest split store key)
while [[ $# -gt 0 ]]; do
  case "$1" in
    --ci) mode=ci; shift ;;
    --merge) mode=merge; shift ;;
    --minutes) [[ $# -ge 2 && "$2" =~ ^[0-9]+$ && "$2" -gt 0 ]] || usage; mode=manual; minutes=$2; shift 2 ;;
    --jobs) [[ $# -ge 2 && "$2" =~ ^[0-9]+$ && "$2" -gt 0 ]] || usage; jobs=$2; shift 2 ;;
    --target) [[ $# -ge 2 && "$2" =~ ^(manifest|split|store|key)$ ]] || usage; targets=("$2"); shift 2 ;;
    *) usage ;;
  esac
done
[[ -n "$mode" ]] || usage

# What each target needs: its program, the program that writes its seeds, its dictionary,
# its longest input and its saved findings.
declare -A program=([manifest]=manifest_fuzz [split]=manifest_split_fuzz [store]=manifest_store_fuzz
                     [key]=manifest_key_fuzz)
declare -A seed_writer=([manifest]=manifest_fuzz_corpus [split]=manifest_split_fuzz_corpus
                        [store]=manifest_store_fuzz_corpus [key]=manifest_key_fuzz_corpus)
declare -A dictionary=([manifest]=fuzz/manifest.dict [split]=fuzz/split.dict [store]=fuzz/store.dict
                       [key]=fuzz/key.dict)
declare -A max_len=([manifest]=1048576 [split]=65536 [store]=65536 [key]=16384)
declare -A regressions=([manifest]=tests/data/fuzz-regressions [split]=tests/data/split-fuzz-regressions
                        [store]=tests/data/store-fuzz-regressions [key]=tests/data/key-fuzz-regressions)

if ! command -v clang++-14 >/dev/null || [[ ! -d /usr/lib/llvm-14/lib/clang ]] ||
   ! compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  tools/setup.sh --test
fi

build=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DMANIFEST_DUMP_FUZZ=ON -DMANIFEST_DUMP_TESTS=OFF >/dev/null
build_targets=()
for target in "${targets[@]}"; do build_targets+=("${program[$target]}" "${seed_writer[$target]}"); done
cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

if [[ "$mode" == merge ]]; then
  # Into a fresh folder: the inputs of the committed corpus and of the grown one that add
  # coverage, the smallest first; then that folder becomes the committed corpus.
  for target in "${targets[@]}"; do
    merged="$build/fuzz-merged/$target"
    rm -rf "$merged"
    mkdir -p "$merged" "fuzz/corpus/$target" "$build/fuzz-corpus/$target"
    "$build/fuzz/${program[$target]}" -merge=1 -max_len="${max_len[$target]}" -timeout=10 \
      -rss_limit_mb=2048 "$merged" "fuzz/corpus/$target" "$build/fuzz-corpus/$target"
    rm -rf "fuzz/corpus/$target"
    cp -r "$merged" "fuzz/corpus/$target"
    echo "fuzz/run.sh: fuzz/corpus/$target: $(ls "fuzz/corpus/$target" | wc -l) files, $(du -sh "fuzz/corpus/$target" | cut -f1)"
  done
  exit 0
fi

if [[ "$mode" == ci ]]; then
  # One after the other, a minute each.
  seconds=60
  jobs=1
else
  seconds=$((minutes * 60))
fi
# The targets at once when there are processes for more than one.
concurrent=0
per_target=$jobs
if [[ ${#targets[@]} -gt 1 && "$jobs" -gt 1 ]]; then
  concurrent=1
  per_target=$((jobs / ${#targets[@]}))
  [[ $per_target -ge 1 ]] || per_target=1
fi
rm -rf "$build/fuzz-artifacts"

# Fuzzes one target for `seconds`; its output goes to standard error, or to
# BUILD/fuzz-TARGET.log when the targets run at once.
fuzz_target() {
  local target=$1
  local seeds="$build/fuzz-seeds/$target"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  "$build/fuzz/${seed_writer[$target]}" "$seeds"

  local corpus
  if [[ "$mode" == ci ]]; then
    # A fresh corpus each time, so that a CI run depends on the commit alone.
    corpus="$build/fuzz-ci-corpus/$target"
    rm -rf "$corpus"
  else
    corpus="$build/fuzz-corpus/$target"
  fi
  mkdir -p "$corpus"
  local artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$artifacts"

  local inputs=("$corpus" "$seeds")
  if compgen -G "fuzz/corpus/$target/*" >/dev/null; then inputs+=("fuzz/corpus/$target"); fi
  if compgen -G "${regressions[$target]}/*" >/dev/null; then inputs+=("${regressions[$target]}"); fi
  local flags=(-dict="${dictionary[$target]}" -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048
               -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [[ "$per_target" -gt 1 ]]; then flags+=(-fork="$per_target"); fi

  local status=0
  "$build/fuzz/${program[$target]}" "${flags[@]}" "${inputs[@]}" || status=$?
  if compgen -G "$artifacts/*" >/dev/null; then
    echo "fuzz/run.sh: $target: libFuzzer left findings in $artifacts:" >&2
    ls -l "$artifacts" >&2
    [[ $status -ne 0 ]] || status=1
  fi
  if [[ $status -ne 0 ]]; then
    echo "fuzz/run.sh: $target: FAILED (status $status); replay with $build/fuzz/${program[$target]} FILE" >&2
  fi
  return "$status"
}

status=0
if [[ $concurrent -eq 1 ]]; then
  pids=()
  for target in "${targets[@]}"; do
    echo "fuzz/run.sh: $target: $per_target processes, output in $build/fuzz-$target.log" >&2
    fuzz_target "$target" >"$build/fuzz-$target.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=$?
    tail -n 3 "$build/fuzz-${targets[$i]}.log" >&2
  done
else
  for target in "${targets[@]}"; do
    fuzz_target "$target" || status=$?
  done
fi
exit "$status"
