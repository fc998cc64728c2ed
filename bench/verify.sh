#!/usr/bin/env bash
# Times manifest-verify on a depot folder of real files, warm (in the page cache), on one CPU
# and on all of them, against the floor of one core: sha1sum over the same bytes.
#
#   bench/verify.sh [--large MIB] [--small N] [--small-kib KIB] [--runs N] [--build DIR] [--scratch DIR] [--keep]
#                   [--baseline DIR]
#
# The depot (bench/make_depot.cc) holds one file of --large MiB (default 2048) in 1 MiB
# chunks and --small files (default 4000) of --small-kib KiB (default 256), one chunk each.
# Every configuration runs --runs times (default 7), the configurations interleaved so that
# they meet the same load; the table gives the medians, the rate and the peak RSS.
#
# A second table gives manifest-verify's memory where the folder holds nothing: many.manifest
# (3,000,000 entries, bench/generate_manifests.cc) against an empty folder, beside
# manifest-dump on the same manifest; and --extra on deep.manifest (four names of 32,000
# components). --baseline DIR also runs DIR/manifest-verify, a Release build of another
# commit, in every configuration of both tables.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

large=2048 small=4000 small_kib=256 runs=7
build=/tmp/manifest-verify-bench-build
scratch= keep=0 baseline=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --large) large=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --small-kib) small_kib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --baseline) baseline=$(cd "$2" && pwd); shift 2 ;;
    *) echo "bench/verify.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
bash "$root/tools/install-missing.sh" time python3 coreutils
if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-verify-bench.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target manifest-verify manifest-dump manifest_bench_depot \
  manifest_bench_generate >/dev/null

echo "== depot ($scratch)" >&2
if [[ ! -f "$scratch/depot.manifest" ]]; then
  "$build/bench/manifest_bench_depot" "$scratch/depot" "$scratch/depot.manifest" "$large" "$small" "$small_kib"
fi
bytes=$(du -sb --apparent-size "$scratch/depot" | cut -f1)
# Read once, so that every run meets the files in the page cache.
find "$scratch/depot" -type f -print0 | xargs -0 cat > /dev/null

python3 - "$build/manifest-verify" "$scratch" "$runs" "$bytes" "$baseline" <<'PYTHON'
import os, resource, statistics, subprocess, sys, time
verify, scratch, runs, size, baseline = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
cpus = os.cpu_count()
files = subprocess.run(["find", f"{scratch}/depot", "-type", "f"], capture_output=True, text=True).stdout.split()
configs = {}
for label, program in [("", verify)] + ([(" (baseline)", f"{baseline}/manifest-verify")] if baseline else []):
    configs[f"manifest-verify{label}, all {cpus} CPUs"] = ["taskset", "-c", f"0-{cpus - 1}", program, f"{scratch}/depot.manifest", f"{scratch}/depot"]
    configs[f"manifest-verify{label}, 1 CPU"] = ["taskset", "-c", "0", program, f"{scratch}/depot.manifest", f"{scratch}/depot"]
configs["sha1sum, 1 CPU (floor)"] = ["taskset", "-c", "0", "sha1sum"] + files
times = {name: [] for name in configs}
rss = {name: 0 for name in configs}
for round in range(runs):
    turn = round % len(configs)
    for name, command in list(configs.items())[turn:] + list(configs.items())[:turn]:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        times[name].append(time.perf_counter() - start)
        rss[name] = max(rss[name], usage.ru_maxrss)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{name}: exit status {os.waitstatus_to_exitcode(status)}")
print(f"depot: {size / 2**30:.2f} GiB in {len(files)} files, warm; {runs} interleaved runs, medians")
print(f"{'':45} {'s':>8} {'GB/s':>8} {'peak RSS MB':>12}")
for name in configs:
    median = statistics.median(times[name])
    print(f"{name:45} {median:8.3f} {size / median / 1e9:8.2f} {rss[name] / 1024:12.1f}")
PYTHON

echo "== many.manifest and deep.manifest ($scratch)" >&2
[[ -f "$scratch/many.manifest" ]] || "$build/bench/manifest_bench_generate" "$scratch" many >/dev/null
[[ -f "$scratch/deep.manifest" ]] || "$build/bench/manifest_bench_generate" "$scratch" deep >/dev/null
mkdir -p "$scratch/empty" "$scratch/dump"
cp "$scratch/many.manifest" "$scratch/dump/many.manifest"  # the dump writes its report beside it

python3 - "$build" "$scratch" "$runs" "$baseline" <<'PYTHON'
import os, statistics, subprocess, sys, time
build, scratch, runs, baseline = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
empty = f"{scratch}/empty"
configs = {"manifest-dump many.manifest": ([f"{build}/manifest-dump", f"{scratch}/dump/many.manifest"], 0)}
for label, program in [("", f"{build}/manifest-verify")] + ([(" (baseline)", f"{baseline}/manifest-verify")] if baseline else []):
    configs[f"manifest-verify{label} many.manifest EMPTY"] = ([program, "--no-progress", f"{scratch}/many.manifest", empty], 1)
    configs[f"manifest-verify{label} --extra deep.manifest EMPTY"] = (
        [program, "--no-progress", "--extra", f"{scratch}/deep.manifest", empty], 1)
times = {name: [] for name in configs}
rss = {name: 0 for name in configs}
for round in range(runs):
    turn = round % len(configs)
    for name, (command, expected) in list(configs.items())[turn:] + list(configs.items())[:turn]:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        times[name].append(time.perf_counter() - start)
        rss[name] = max(rss[name], usage.ru_maxrss)
        if os.waitstatus_to_exitcode(status) != expected:
            sys.exit(f"{name}: exit status {os.waitstatus_to_exitcode(status)}")
print(f"3,000,000 entries against an empty folder, and --extra with names of 32,000 components; {runs} interleaved runs, medians")
print(f"{'':52} {'s':>8} {'peak RSS MB':>12}")
for name in configs:
    print(f"{name:52} {statistics.median(times[name]):8.3f} {rss[name] / 1024:12.1f}")
PYTHON
