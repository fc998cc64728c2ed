#!/usr/bin/env bash
# Times whole manifest-dump processes by CPU count (1, 2, 4, 8, all, through the affinity
# mask) against the single-threaded commit 96559f7, built from its own folder in the same
# session, with the runs interleaved, warm (back to back) and cold (a pause before each run);
# with the SHA-1 floor and the start-up floor; prints the table and draws the plot. See
# bench/README.md.
#
# Usage: bench/threads.sh [--runs N] [--cold-runs N] [--pause S] [--build DIR] [--scratch DIR]
#                         [--keep] [--smoke]
#   --runs N       warm rounds (default 11); --cold-runs N cold rounds (default 5)
#   --pause S      seconds of pause before each cold run (default 6)
#   --build DIR    build folder of this tree (default /tmp/manifest-dump-threads-build)
#   --scratch DIR  manifests, the baseline's build, raw results, table and plot (default: a new
#                  temporary folder, removed at the end unless --keep)
#   --smoke        CI's check: the small manifest only, on one CPU and on all, once each; the
#                  two reports must be the same. No baseline, no timing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=96559f7

runs=11
cold_runs=5
pause=6
build=/tmp/manifest-dump-threads-build
scratch=
keep=0
smoke=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cold-runs) cold_runs=$2; shift 2 ;;
    --pause) pause=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --smoke) smoke=1; shift ;;
    *) echo "bench/threads.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done

packages=(python3)
[[ $smoke -eq 1 ]] || packages+=(gnuplot-nox)
bash "$root/tools/install-missing.sh" "${packages[@]}"

if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-dump-threads.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch/results"

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON \
      -DMANIFEST_DUMP_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target manifest-dump manifest_bench_generate \
      manifest_bench_stages manifest_bench_sha1_floor >/dev/null
tool="$build/manifest-dump"

if [[ $smoke -eq 1 ]]; then
  "$build/bench/manifest_bench_generate" "$scratch" small >/dev/null
  manifest="$scratch/small.manifest"
  first_cpu=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
  taskset -c "$first_cpu" "$tool" "$manifest"
  mv "$manifest.log" "$scratch/one-cpu.log"
  "$tool" "$manifest"
  cmp "$scratch/one-cpu.log" "$manifest.log"
  echo "smoke: small.manifest gives the same report on one CPU and on all" >&2
  exit 0
fi

echo "== $baseline ($scratch/base)" >&2
mkdir -p "$scratch/base-src"
git -C "$root" archive "$baseline" | tar -x -C "$scratch/base-src"
cmake -S "$scratch/base-src" -B "$scratch/base-build" -DCMAKE_BUILD_TYPE=Release \
      -DMANIFEST_DUMP_TESTS=OFF >/dev/null
cmake --build "$scratch/base-build" -j "$(nproc)" --target manifest-dump >/dev/null

echo "== manifests ($scratch)" >&2
"$build/bench/manifest_bench_generate" "$scratch" > "$scratch/results/manifests.txt"
rm -f "$scratch/results/space.txt"
for name in small large; do
  # The decoded payload's SpaceUsedLong, for the memory ratio.
  "$build/bench/manifest_bench_stages" stages "$scratch/$name.manifest" "$scratch/stages.log" |
    awk -v name="$name" '$1 == "file_bytes" {f = $2} $1 == "payload_space" {p = $2}
                         END {print name, f, p}' >> "$scratch/results/space.txt"
done
rm -f "$scratch/stages.log"

python3 "$root/bench/threads.py" --base "$scratch/base-build/manifest-dump" --new "$tool" \
    --sha1-floor "$build/bench/manifest_bench_sha1_floor" --scratch "$scratch" \
    --out "$scratch/results" --plot "$scratch/results/threads.png" \
    --runs "$runs" --cold-runs "$cold_runs" --pause "$pause"
