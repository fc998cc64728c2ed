#!/usr/bin/env bash
# Times manifest-update against rsync on a depot folder of real files, and the update with
# nothing to do against manifest-verify, warm, on all CPUs:
#
#   bench/update.sh [--large MIB] [--small N] [--small-kib KIB] [--chunking fixed|content]
#                   [--runs N] [--build DIR] [--scratch DIR] [--keep]
#
# Version 1 is the depot folder of bench/verify.sh (bench/make_depot.cc, the same options and
# defaults: one file of 2048 MiB, 4000 files of 256 KiB); version 2 is made from a copy of it
# by bench/update_version.py (2% of the large files' 1 MiB pieces changed in place, bytes
# inserted, 2% of the small files removed and as many added). manifest-build makes both
# manifests (1 MiB pieces, or with --chunking content chunks of 1 MiB on average) and a
# store of version 2. bench/update_times.py then runs the configurations interleaved, round
# after round, and prints the table: medians, peak RSS, the ratios and their goals, and what
# the update read from the store against what version 1 lacks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

large=2048 small=4000 small_kib=256 runs=7 chunking=fixed
build=/tmp/manifest-update-bench-build
scratch= keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --large) large=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --small-kib) small_kib=$2; shift 2 ;;
    --chunking) chunking=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/update.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
case "$chunking" in
  fixed) insert=() ;;
  content) insert=(--insert-anywhere) ;;
  *) echo "bench/update.sh: --chunking is fixed or content" >&2; exit 1 ;;
esac
bash "$root/tools/install-missing.sh" python3 coreutils rsync
if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-update-bench.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target manifest-update manifest-verify manifest-diff manifest-build \
  manifest_bench_depot manifest_bench_stages >/dev/null

echo "== versions ($scratch)" >&2
if [[ ! -f "$scratch/v2.manifest" ]]; then
  rm -rf "$scratch/v1" "$scratch/v2" "$scratch/store"
  "$build/bench/manifest_bench_depot" "$scratch/v1" "$scratch/depot.manifest" "$large" "$small" "$small_kib"
  cp -a "$scratch/v1" "$scratch/v2"
  python3 "$root/bench/update_version.py" "${insert[@]}" "$scratch/v2" >&2
  cuts=(--chunking "$chunking" --chunk-size 1M)
  "$build/manifest-build" --no-progress --json --time 0 "${cuts[@]}" "$scratch/v1" "$scratch/v1.manifest" \
    > "$scratch/v1.build.json"
  "$build/manifest-build" --no-progress --json --time 0 "${cuts[@]}" --store "$scratch/store" \
    "$scratch/v2" "$scratch/v2.manifest" > "$scratch/v2.build.json"
  # What the bound on memory counts: NEW's decoded size and the number of OLD's chunks.
  "$build/bench/manifest_bench_stages" stages "$scratch/v2.manifest" "$scratch/v2.report" |
    awk '$1 == "payload_space" { print $2 }' > "$scratch/v2-space"
  rm -f "$scratch/v2.report"
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["chunks"])' "$scratch/v1.build.json" \
    > "$scratch/v1-chunks"
fi

python3 "$root/bench/update_times.py" "$build" "$scratch" "$runs"
