#!/usr/bin/env bash
# The benchmark of manifest-build (see bench/README.md), in two parts:
#   times    on a folder of about 4 GiB (bench/make_depot.cc: one 2 GiB file, 180 of 1 to
#            20 MiB, 5000 under 64 KiB), warm, by CPU count (1, 2, 4, 8, all): manifest-build
#            without and with --store, fixed and content chunks, against
#            `tar -cf - . | zstd -T0 -3 > /dev/null` and the SHA-1 floors (bench/build_times.py);
#   updates  on ten pairs of consecutive releases of five large npm packages, fetched with
#            `npm pack` into a cache folder outside the tree: the bytes that manifest-diff says
#            an update fetches, chunks cut by content against fixed pieces
#            (bench/build_updates.py).
#
# Usage: bench/build.sh [--part times|updates|both] [--runs N] [--cpus LIST] [--build DIR]
#                       [--scratch DIR] [--cache DIR] [--plots DIR] [--keep]
#   --part P       which part to run (default both)
#   --runs N       interleaved timing rounds (default 5)
#   --cpus LIST    the CPU counts, from 1, 2, 4, 8 and all (default 1,2,4,8,all)
#   --build DIR    build folder (default /tmp/manifest-build-bench-build)
#   --scratch DIR  the folder, the stores, the manifests, raw results and tables (default: a
#                  new temporary folder, removed at the end unless --keep; the folder and the
#                  unpacked releases are reused when the scratch folder already has them)
#   --cache DIR    where the npm tarballs are kept (default ~/.cache/manifest-dump/npm)
#   --plots DIR    where build.png and build_updates.png go (default: SCRATCH/results)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

part=both runs=5 cpus=1,2,4,8,all
build=/tmp/manifest-build-bench-build
scratch= cache="${XDG_CACHE_HOME:-$HOME/.cache}/manifest-dump/npm" plots= keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --part) part=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --plots) plots=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/build.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
case "$part" in times|updates|both) ;; *) echo "bench/build.sh: --part times, updates or both" >&2; exit 1 ;; esac

packages=(python3 gnuplot-nox coreutils)
[[ $part == updates ]] || packages+=(tar zstd)
# npm may come with a nodejs of its own, which Debian's npm conflicts with.
[[ $part == times ]] || command -v npm >/dev/null || packages+=(npm)
bash "$root/tools/install-missing.sh" "${packages[@]}"

if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-build-bench.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi
results="$scratch/results"
plots=${plots:-$results}
mkdir -p "$results" "$plots" "$cache"

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target manifest-build manifest-diff manifest-verify \
      manifest_bench_depot manifest_bench_sha1_files >/dev/null

if [[ $part != updates ]]; then
  echo "== folder ($scratch/folder)" >&2
  if [[ ! -f "$scratch/folder.done" ]]; then
    rm -rf "$scratch/folder"
    "$build/bench/manifest_bench_depot" "$scratch/folder" "$scratch/folder.manifest" 2048 5000 64 180 spread
    touch "$scratch/folder.done"
  fi
  # Read once, so that every run meets the files in the page cache.
  find "$scratch/folder" -type f -print0 | xargs -0 cat > /dev/null
  echo "== times" >&2
  python3 "$root/bench/build_times.py" --build-exe "$build/manifest-build" \
      --sha1-exe "$build/bench/manifest_bench_sha1_files" --folder "$scratch/folder" \
      --scratch "$scratch" --out "$results" --plot "$plots/build.png" --runs "$runs" --cpus "$cpus"
  # What was built is what manifest-verify accepts (the builds of one chunking are all the same).
  for chunking in fixed content; do
    built=$(ls "$scratch"/out-$chunking-plain-*.manifest | head -n 1)
    "$build/manifest-verify" "$built" "$scratch/folder" >/dev/null
  done
  echo "manifest-verify: the fixed and the content manifest of the folder both check" >&2
fi

if [[ $part != times ]]; then
  echo "== updates (tarballs in $cache)" >&2
  python3 "$root/bench/build_updates.py" --build-exe "$build/manifest-build" \
      --diff-exe "$build/manifest-diff" --cache "$cache" --scratch "$scratch/npm" \
      --out "$results" --plot "$plots/build_updates.png"
fi
