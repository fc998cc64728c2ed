#!/usr/bin/env bash
# Times manifest-diff on the benchmark's largest manifests against manifest-dump on one of
# them, on all CPUs, warm, and prints one table (see bench/README.md): the usual case
# (large.manifest and a later version of it, large2.manifest) and the worst (large.manifest
# and large-flags.manifest, every entry's flags changed).
#
# Usage: bench/diff.sh [--runs N] [--build DIR] [--scratch DIR] [--keep]
#   --runs N       interleaved rounds (default 15)
#   --build DIR    build folder (default: /tmp/manifest-dump-diff-build)
#   --scratch DIR  where the manifests and the report go (default: a new temporary folder,
#                  removed at the end unless --keep)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

runs=15
build=/tmp/manifest-dump-diff-build
scratch=
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/diff.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done

bash "$root/tools/install-missing.sh" python3

if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-dump-diff.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch"

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target manifest-dump manifest-diff manifest_bench_generate manifest_bench_stages >/dev/null

echo "== manifests ($scratch)" >&2
"$build/bench/manifest_bench_generate" "$scratch" pair >&2

python3 "$root/bench/diff_times.py" "$build" "$scratch" "$runs"
