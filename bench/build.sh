#!/usr/bin/env bash
# Times manifest-build on a folder of real files, warm (in the page cache), by CPU count,
# against what a user packs a folder with (tar -cf - . | zstd -T0 -3 > /dev/null) and the
# SHA-1 floor of bench/verify.sh (sha1sum over the same bytes on one CPU), beside the serial
# SHA-1 of the largest file alone.
#
#   bench/build.sh [--large MIB] [--medium N] [--small N] [--runs N] [--cpus "1 2 4 8 all"]
#                  [--build DIR] [--scratch DIR] [--keep] [--plot PNG] [--compare PROGRAM]
#
# The folder holds the depot of bench/verify.sh (bench/make_depot.cc: one file of --large MiB,
# default 2048, and --small files, default 4000, of 48 KiB), and --medium files (default 300)
# of 1 to 20 MiB cut from the large one at odd offsets. manifest-build runs with fixed and
# content-defined chunks, each without and with --store (an empty store each run). Every
# configuration runs --runs times (default 5), interleaved so that they meet the same load;
# the table gives the medians and the peak RSS, and the plot (--plot, default
# SCRATCH/build.png, drawn with gnuplot) the times by CPU count. --compare PROGRAM adds the
# fixed-chunk runs, without and with --store, of another manifest-build (an older build, say),
# interleaved with the rest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

large=2048 medium=300 small=4000 runs=5 cpus="1 2 4 8 all"
build=/tmp/manifest-build-bench-build
scratch= keep=0 plot= compare=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --large) large=$2; shift 2 ;;
    --medium) medium=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --plot) plot=$2; shift 2 ;;
    --compare) compare=$(realpath "$2"); shift 2 ;;
    *) echo "bench/build.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
bash "$root/tools/install-missing.sh" time python3 coreutils tar zstd gnuplot-nox
if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-build-bench.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi
plot=${plot:-$scratch/build.png}

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target manifest-build manifest_bench_depot >/dev/null

echo "== folder ($scratch/depot)" >&2
if [[ ! -d "$scratch/depot" ]]; then
  "$build/bench/manifest_bench_depot" "$scratch/depot" "$scratch/verify.manifest" "$large" "$small" 48
  mkdir -p "$scratch/depot/medium"
  for ((i = 0; i < medium; i++)); do
    size=$(( (1 + i % 20) << 20 ))
    offset=$(( (i * 7919 + 13) % ((large << 20) - size) ))
    dd if="$scratch/depot/data/large.pak" of="$scratch/depot/medium/$i.bin" bs=1M iflag=skip_bytes,count_bytes \
       skip="$offset" count="$size" status=none
  done
fi
bytes=$(du -sb --apparent-size "$scratch/depot" | cut -f1)
find "$scratch/depot" -type f -print0 | xargs -0 cat > /dev/null

python3 - "$build/manifest-build" "$scratch" "$runs" "$bytes" "$cpus" "$plot" "$compare" <<'PYTHON'
import os, shutil, statistics, subprocess, sys, time
program, scratch, runs, size, cpu_list, plot = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
compare = sys.argv[7]
depot, store, out = f"{scratch}/depot", f"{scratch}/store", f"{scratch}/out.manifest"
all_cpus = len(os.sched_getaffinity(0))
counts = sorted({all_cpus if c == "all" else min(int(c), all_cpus) for c in cpu_list.split()})
files = subprocess.run(["find", depot, "-type", "f"], capture_output=True, text=True).stdout.split()
largest = max(files, key=os.path.getsize)

def pin(n, command):
    return ["taskset", "-c", f"0-{n - 1}"] + command

configs = {}
for n in counts:
    for chunking in ("fixed", "content"):
        configs[f"build {chunking}, {n} CPU"] = (pin(n, [program, "--no-progress", "--chunking", chunking, depot, out]), False)
        configs[f"build {chunking} --store, {n} CPU"] = (
            pin(n, [program, "--no-progress", "--chunking", chunking, "--store", store, depot, out]), True)
    if compare:
        configs[f"compared fixed, {n} CPU"] = (pin(n, [compare, "--no-progress", depot, out]), False)
        configs[f"compared fixed --store, {n} CPU"] = (
            pin(n, [compare, "--no-progress", "--store", store, depot, out]), True)
    configs[f"tar | zstd -T0 -3, {n} CPU"] = (
        pin(n, ["sh", "-c", f"tar -C {depot} -cf - . | zstd -q -T0 -3 > /dev/null"]), False)
configs["sha1sum, 1 CPU (floor)"] = (pin(1, ["sha1sum"] + files), False)
configs["sha1sum of the largest file"] = (pin(1, ["sha1sum", largest]), False)

def warm():
    for path in files:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass

times = {name: [] for name in configs}
load_before = os.getloadavg()
rss = {name: 0 for name in configs}
names = list(configs)
for round in range(runs):
    shift = round % len(names)
    for name in names[shift:] + names[:shift]:
        command, with_store = configs[name]
        if with_store:
            shutil.rmtree(store, ignore_errors=True)
        # The store runs write as many bytes as the folder holds; on a machine whose page
        # cache is shared they push the folder out of it. Read it again, outside the time, so
        # that every run starts warm.
        warm()
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        times[name].append(time.perf_counter() - start)
        rss[name] = max(rss[name], usage.ru_maxrss)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{name}: exit status {os.waitstatus_to_exitcode(status)}")
shutil.rmtree(store, ignore_errors=True)
load_after = os.getloadavg()
print(f"folder: {size / 2**30:.2f} GiB in {len(files)} files, warm; {runs} interleaved runs, medians; "
      f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")
print(f"{'':36} {'s':>8} {'GB/s':>8} {'peak RSS MB':>12}")
for name in configs:
    median = statistics.median(times[name])
    print(f"{name:36} {median:8.3f} {size / median / 1e9:8.2f} {rss[name] / 1024:12.1f}")

series = ["build fixed", "build fixed --store", "build content", "build content --store", "tar | zstd -T0 -3"]
with open(f"{scratch}/build.dat", "w") as data:
    for n in counts:
        data.write(" ".join([str(n)] + [f"{statistics.median(times[f'{s}, {n} CPU']):.3f}" for s in series]) + "\n")
floor = statistics.median(times["sha1sum, 1 CPU (floor)"])
largest_time = statistics.median(times["sha1sum of the largest file"])
lines = ", ".join(f'"{scratch}/build.dat" using 1:{i + 2} with linespoints lw 2 title "{s}"' for i, s in enumerate(series))
subprocess.run(["gnuplot"], text=True, check=True, input=f"""
set terminal pngcairo size 900,560 font ",11"
set output "{plot}"
set title "manifest-build on {size / 2**30:.2f} GiB, warm: median of interleaved runs"
set xlabel "CPUs in the affinity mask (taskset)"
set ylabel "s"
set logscale x 2
set xtics ({", ".join(f'"{n}" {n}' for n in counts)})
set yrange [0:*]
set grid
plot {lines}, {floor} with lines lw 2 dt 2 lc rgb "#d62728" title "sha1sum, 1 CPU (floor)", \\
     {largest_time} with lines lw 2 dt 3 lc rgb "#7f7f7f" title "sha1sum of the largest file"
""")
print(f"plot: {plot}")
PYTHON
