#!/usr/bin/env bash
# Times manifest-update on many small files: the update of an empty folder against
# `tar -xf` of the same tree followed by `sync`, and the update with nothing to do against
# manifest-verify, warm, on all CPUs:
#
#   bench/small_files.sh [--files N] [--bytes B] [--per-folder N] [--runs N] [--build DIR]
#                        [--scratch DIR] [--keep]
#
# The tree is N files (default 100000) of B bytes each (default 0; pseudo-random bytes
# otherwise), in folders of --per-folder files (default 1000). manifest-build makes its
# manifest and a store of its chunks; tar makes an archive of it. bench/small_files.py then
# runs the configurations interleaved, round after round, and prints the table: medians,
# peak RSS, the ratios and their goals.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

files=100000 bytes=0 per_folder=1000 runs=5
build=/tmp/manifest-update-bench-build
scratch= keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --bytes) bytes=$2; shift 2 ;;
    --per-folder) per_folder=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/small_files.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
bash "$root/tools/install-missing.sh" python3 coreutils tar
if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-update-small.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target manifest-update manifest-verify manifest-build \
  manifest_bench_stages >/dev/null

echo "== tree ($scratch)" >&2
if [[ ! -f "$scratch/tree.manifest" ]]; then
  rm -rf "$scratch/tree" "$scratch/store"
  python3 - "$scratch/tree" "$files" "$bytes" "$per_folder" <<'EOF'
import os, random, sys
top, files, size, per_folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
generator = random.Random(1)
for number in range(files):
    folder = os.path.join(top, "d%05d" % (number // per_folder))
    if number % per_folder == 0:
        os.makedirs(folder)
    with open(os.path.join(folder, "f%06d" % number), "wb") as out:
        out.write(generator.randbytes(size))
EOF
  "$build/manifest-build" --no-progress --time 0 --store "$scratch/store" "$scratch/tree" "$scratch/tree.manifest" >&2
  mkdir -p "$scratch/store"
  tar -cf "$scratch/tree.tar" -C "$scratch/tree" .
  # What the bound on memory counts: the manifest's decoded size.
  "$build/bench/manifest_bench_stages" stages "$scratch/tree.manifest" "$scratch/tree.report" |
    awk '$1 == "payload_space" { print $2 }' > "$scratch/tree-space"
  rm -f "$scratch/tree.report"
fi

python3 "$root/bench/small_files.py" "$build" "$scratch" "$runs"
