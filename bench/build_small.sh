#!/usr/bin/env bash
# manifest-build on 100,000 small files against `tar | zstd` and `casync make`, and its
# zstd levels 1 and 3 on small files and on a folder of system libraries (see
# bench/README.md and bench/build_small.py).
#
# Usage: bench/build_small.sh [--runs N] [--build DIR] [--scratch DIR] [--libs FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=7 build=/tmp/manifest-build-small-bench-build scratch=/tmp/manifest-build-small-bench
libs=/usr/lib/x86_64-linux-gnu
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --libs) libs=$2; shift 2 ;;
    *) echo "bench/build_small.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
# casync only as what the benchmark compares against.
bash "$root/tools/install-missing.sh" python3 tar zstd casync >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target manifest-build >/dev/null
mkdir -p "$scratch"
python3 "$root/bench/build_small.py" --build-exe "$build/manifest-build" --libs "$libs" --scratch "$scratch" \
    --runs "$runs"
