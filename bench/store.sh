#!/usr/bin/env bash
# The benchmark of manifest-store (see bench/README.md), in two parts:
#   check  the store of the bench depot (bench/make_depot.cc: one 2 GiB file and 4000 files
#          of 256 KiB, about 3 GiB), built by manifest-build with fixed chunks and with chunks
#          cut by content, warm: `manifest-store check` on all CPUs against
#          `find STORE -type f -print0 | xargs -0 -P$(nproc) -n 256 zstd -t -q`, which only
#          tests the frames, and against the all-core floor of decoding and hashing the same
#          bytes (bench/store_floor.cc); interleaved runs, medians;
#   prune  a store of 200,000 chunks of 4 KiB, two releases of 100,000 each that share none:
#          the peak memory and time of `manifest-store prune --keep SECOND --grace 0`, against
#          the goal of 64 bytes per distinct chunk kept plus 16 MiB.
#
# Usage: bench/store.sh [--part check|prune|both] [--runs N] [--build DIR] [--scratch DIR] [--keep]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

part=both runs=7
build=/tmp/manifest-store-bench-build
scratch= keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --part) part=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/store.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
case "$part" in check|prune|both) ;; *) echo "bench/store.sh: --part check, prune or both" >&2; exit 1 ;; esac
bash "$root/tools/install-missing.sh" python3 coreutils findutils zstd
if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-store-bench.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target manifest-build manifest-store \
  manifest_bench_depot manifest_bench_store_floor >/dev/null

if [[ $part != prune ]]; then
  echo "== depot and stores ($scratch)" >&2
  [[ -f "$scratch/depot.manifest" ]] || "$build/bench/manifest_bench_depot" "$scratch/depot" "$scratch/depot.manifest" 2048 4000 256
  for chunking in fixed content; do
    [[ -d "$scratch/store-$chunking" ]] ||
      "$build/manifest-build" --no-progress --chunking "$chunking" --store "$scratch/store-$chunking" \
        "$scratch/depot" "$scratch/$chunking.manifest" >&2
  done
  python3 - "$build" "$scratch" "$runs" <<'PYTHON'
import os, statistics, subprocess, sys, time
build, scratch, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
cpus = os.cpu_count()
def run(command, shell=False):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, shell=shell)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command}: exit status {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_maxrss
for chunking in ["fixed", "content"]:
    store = f"{scratch}/store-{chunking}"
    files = int(subprocess.run(f"find {store} -type f | wc -l", shell=True, capture_output=True, text=True).stdout)
    size = int(subprocess.run(["du", "-sb", store], capture_output=True, text=True).stdout.split()[0])
    subprocess.run(f"find {store} -type f -exec cat {{}} + > /dev/null", shell=True)  # warm
    configs = {
        "manifest-store check": ([f"{build}/manifest-store", "check", "--no-progress", store], False),
        f"find | xargs -P{cpus} zstd -t": (f"find {store} -type f -print0 | xargs -0 -P{cpus} -n 256 zstd -t -q", True),
        "floor: decode + SHA-1, all CPUs": ([f"{build}/bench/manifest_bench_store_floor", store], False),
    }
    times = {name: [] for name in configs}
    rss = {name: 0 for name in configs}
    for round in range(runs):
        turn = round % len(configs)
        for name, (command, shell) in list(configs.items())[turn:] + list(configs.items())[:turn]:
            elapsed, peak = run(command, shell)
            times[name].append(elapsed)
            rss[name] = max(rss[name], peak)
    medians = {name: statistics.median(values) for name, values in times.items()}
    load = os.getloadavg()[0]
    print(f"store of {chunking} chunks: {files} files, {size / 2**30:.2f} GiB, warm; all {cpus} CPUs; {runs} interleaved runs, medians; load {load:.1f}")
    print(f"{'':36} {'s':>8} {'GB/s':>7} {'peak RSS MB':>12}")
    for name in configs:
        print(f"{name:36} {medians[name]:8.3f} {size / medians[name] / 1e9:7.2f} {rss[name] / 1024:12.1f}")
    check = medians["manifest-store check"]
    print(f"check / zstd -t: {check / medians[f'find | xargs -P{cpus} zstd -t']:.2f}x (goal <= 0.5); "
          f"check / floor: {check / medians['floor: decode + SHA-1, all CPUs']:.2f}x (goal <= 1.3)")
PYTHON
fi

if [[ $part != check ]]; then
  echo "== prune store ($scratch)" >&2
  python3 - "$build" "$scratch" <<'PYTHON'
import os, shutil, subprocess, sys, time
build, scratch = sys.argv[1], sys.argv[2]
store = f"{scratch}/prune-store"
def make_releases():
    shutil.rmtree(store, ignore_errors=True)
    for release in (1, 2):
        folder = f"{scratch}/release{release}"
        if not os.path.isdir(folder):
            os.makedirs(folder)
            for i in range(100):  # 100 files of 1000 chunks of 4 KiB
                with open(f"{folder}/f{i:03}", "wb") as out:
                    out.write(os.urandom(1000 * 4096))
        subprocess.run([f"{build}/manifest-build", "--no-progress", "--chunk-size", "4K", "--store", store,
                        folder, f"{scratch}/release{release}.manifest"], check=True, stdout=subprocess.DEVNULL)
def run(command):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command}: exit status {os.waitstatus_to_exitcode(status)}")
    return time.perf_counter() - start, usage.ru_maxrss * 1024
prune = [f"{build}/manifest-store", "prune", "--keep", f"{scratch}/release2.manifest", "--grace", "0"]
make_releases()
files = int(subprocess.run(f"find {store} -type f | wc -l", shell=True, capture_output=True, text=True).stdout)
rows = []
rows.append(("prune --dry-run",) + run(prune + ["--dry-run", store]))
rows.append(("prune",) + run(prune + [store]))
left = int(subprocess.run(f"find {store} -type f | wc -l", shell=True, capture_output=True, text=True).stdout)
goal = 64 * 100000 + 16 * 2**20
print(f"prune of a store of {files} chunk files, keeping one of two releases of 100,000 chunks each ({left} left)")
print(f"{'':20} {'s':>8} {'peak RSS MB':>12}")
for name, seconds, peak in rows:
    print(f"{name:20} {seconds:8.3f} {peak / 2**20:12.1f}")
print(f"goal: peak <= 64 B x 100,000 listed + 16 MiB = {goal / 2**20:.1f} MiB")
PYTHON
fi
