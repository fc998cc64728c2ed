#!/usr/bin/env bash
# Builds manifest-dump and the benchmark programs in Release, writes the benchmark manifests
# into a scratch folder, times the tool on them and prints a table. See bench/README.md.
#
# Usage: bench/run.sh [--runs N] [--cpu LIST] [--build DIR] [--scratch DIR] [--keep]
#   --runs N       runs of each measurement on the small and large manifests (default 7);
#                  the hostile one gets half as many, at least 3
#   --cpu LIST     CPUs to pin every measured process to, in taskset's format (default: the
#                  last CPU)
#   --build DIR    build folder (default: /tmp/manifest-dump-bench-build)
#   --scratch DIR  where the manifests, reports and raw results go (default: a new temporary
#                  folder, removed at the end unless --keep)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

runs=7
cpu=$(($(nproc) - 1))
build=/tmp/manifest-dump-bench-build
scratch=
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
hostile_runs=$(( runs / 2 > 3 ? runs / 2 : 3 ))

# Debian packages the benchmark runs on, installed when missing.
bash "$root/tools/install-missing.sh" hyperfine time python3

if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-dump-bench.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch/results"

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON \
      -DMANIFEST_DUMP_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" \
      --target manifest-dump manifest_bench_generate manifest_bench_stages >/dev/null
tool="$build/manifest-dump"
stages="$build/bench/manifest_bench_stages"

echo "== manifests ($scratch)" >&2
"$build/bench/manifest_bench_generate" "$scratch" > "$scratch/results/manifests.txt"
cat "$scratch/results/manifests.txt" >&2

pin=(taskset -c "$cpu")

# The tool's fixed footprint: peak RSS on the bundled ten-entry sample manifest.
cp "$root/samples/sample.manifest" "$scratch/sample.manifest"
rm -f "$scratch/results/sample.rss"
for ((i = 0; i < 3; ++i)); do
  "${pin[@]}" /usr/bin/time -f "%M" -a -o "$scratch/results/sample.rss" "$tool" "$scratch/sample.manifest"
done
for name in small large hostile; do
  manifest="$scratch/$name.manifest"
  n=$runs
  [[ $name == hostile ]] && n=$hostile_runs
  echo "== $name: $n runs on CPU $cpu" >&2
  rm -f "$scratch/results/$name".*
  "${pin[@]}" "$tool" "$manifest"  # warm-up: the page cache holds the manifest from here on

  # The measurements take turns, so that all of them meet the same load on a shared machine.
  # Each starts with the reports of the earlier ones written back to disk.
  for ((i = 0; i < n; ++i)); do
    # Whole process, as a user runs it; the report goes to $manifest.log.
    sync
    "${pin[@]}" hyperfine -N --style none --runs 1 \
        --export-json "$scratch/results/$name.whole.$i.json" "$tool $manifest" >/dev/null
    # Peak resident memory of the whole process: the kernel's ru_maxrss of the child.
    sync
    "${pin[@]}" /usr/bin/time -f "%M" -a -o "$scratch/results/$name.rss" "$tool" "$manifest"
    # Stages and floors inside the process, each in a fresh one.
    sync
    "${pin[@]}" "$stages" stages "$manifest" "$scratch/stages.log" >> "$scratch/results/$name.stages"
    sync
    "${pin[@]}" "$stages" floors "$manifest" "$manifest.log" "$scratch/floor.log" \
        >> "$scratch/results/$name.floors"
  done
  rm -f "$scratch/stages.log" "$scratch/floor.log" "$manifest.log"
done

python3 "$root/bench/report.py" "$scratch/results"
