#!/usr/bin/env bash
# Times manifest-update against rsync on a depot folder of real files, warm (in the page
# cache), on all CPUs:
#
#   bench/update.sh [--large-files N] [--large MIB] [--small N] [--small-kib KIB] [--runs N]
#                   [--build DIR] [--scratch DIR] [--keep]
#
# bench/make_update.cc writes version 1 (--large-files files of --large MiB in 1 MiB chunks,
# defaults 2 and 1024, and --small files of --small-kib KiB, defaults 4000 and 256: as much
# as the depot of bench/verify.sh), version 2 made from it (2% of the large files' 1 MiB
# pieces changed in place, 4 KiB inserted into every other large file, 2% of the small
# files removed and as many added), both manifests and a store of version 2. Each round, on
# a fresh copy of version 1 (the copy not timed): manifest-update --from v1.manifest --store
# against rsync -a --checksum --delete v2/ (the usual local update: it reads both sides and
# rewrites each changed file whole); and on a folder at version 2 already (read just before
# each run), the update with nothing to do against manifest-verify. Configurations
# interleaved; the table gives the medians and the peak RSS, and what the update read from
# the store against what version 1 lacks (manifest-diff's count of the bytes to fetch).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

large_files=2 large=1024 small=4000 small_kib=256 runs=5
build=/tmp/manifest-update-bench-build
scratch= keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --large-files) large_files=$2; shift 2 ;;
    --large) large=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --small-kib) small_kib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/update.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
bash "$root/tools/install-missing.sh" python3 coreutils rsync
if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-update-bench.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target manifest-update manifest-verify manifest-diff manifest_bench_update >/dev/null

echo "== depot ($scratch)" >&2
if [[ ! -f "$scratch/v2.manifest" ]]; then
  "$build/bench/manifest_bench_update" "$scratch" "$large_files" "$large" "$small" "$small_kib"
fi

python3 - "$build" "$scratch" "$runs" <<'PYTHON'
import json, os, shutil, statistics, subprocess, sys, time
build, scratch, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
update, verify, diff = (f"{build}/manifest-{name}" for name in ("update", "verify", "diff"))
v1, v2, store = f"{scratch}/v1", f"{scratch}/v2", f"{scratch}/store"
m1, m2 = f"{scratch}/v1.manifest", f"{scratch}/v2.manifest"
work, done = f"{scratch}/work", f"{scratch}/done"

# The preparations write and read gigabytes; their dirty pages go to the disk before the
# timed run starts, so that no run pays for the writeback of another's copy.
def fresh(target, source):
    if os.path.exists(target):
        shutil.rmtree(target)
    subprocess.run(["cp", "-a", source, target], check=True)
    os.sync()

def timed(command, expect=0):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != expect:
        sys.exit(f"{' '.join(command)}: exit status {code}")
    return elapsed, usage.ru_maxrss

def warm(folder):
    subprocess.run(f"find {folder} -type f -print0 | xargs -0 cat > /dev/null", shell=True, check=True)

def check_at_v2(folder):
    subprocess.run([verify, "--no-progress", m2, folder], check=True, stdout=subprocess.DEVNULL)

update_command = [update, "--no-progress", "--from", m1, "--store", store, m2, work]
configs = {
    "manifest-update v1 -> v2": (lambda: fresh(work, v1), update_command),
    "rsync -a --checksum --delete": (lambda: fresh(work, v1), ["rsync", "-a", "--checksum", "--delete", f"{v2}/", f"{work}/"]),
    "manifest-update, nothing to do": (lambda: warm(done), [update, "--no-progress", "--from", m1, "--store", store, m2, done]),
    "manifest-verify v2": (lambda: warm(done), [verify, "--no-progress", m2, done]),
}
# Warm: every file read once; the folder at version 2 made by a first update. The folder
# that the runs with nothing to do read is read again before each of them, since the
# copies of the other runs may push it out of the page cache.
for folder in (v1, v2, store):
    warm(folder)
fresh(done, v1)
subprocess.run([update, "--no-progress", "--from", m1, "--store", store, m2, done], check=True, stdout=subprocess.DEVNULL)
check_at_v2(done)

times = {name: [] for name in configs}
rss = {name: 0 for name in configs}
names = list(configs)
for round in range(runs):
    for name in names[round % len(names):] + names[:round % len(names)]:
        prepare, command = configs[name]
        prepare()
        elapsed, peak = timed(command)
        times[name].append(elapsed)
        rss[name] = max(rss[name], peak)
        if name != "manifest-verify v2":
            check_at_v2(done if "nothing" in name else work)

fresh(work, v1)
report = json.loads(subprocess.run(update_command + ["--json"], capture_output=True, text=True, check=True).stdout)
plan = json.loads(subprocess.run([diff, "--json", m1, m2], capture_output=True, text=True).stdout)
size = int(subprocess.run(["du", "-sb", "--apparent-size", v1], capture_output=True, text=True).stdout.split()[0])
load = os.getloadavg()[0]
print(f"version 1: {size / 2**30:.2f} GiB; {runs} interleaved runs, warm, all {os.cpu_count()} CPUs, load average {load:.1f}; medians")
print(f"{'':34} {'s':>8} {'peak RSS MB':>12}")
for name in configs:
    print(f"{name:34} {statistics.median(times[name]):8.3f} {rss[name] / 1024:12.1f}")
ratio = statistics.median(times["manifest-update v1 -> v2"]) / statistics.median(times["rsync -a --checksum --delete"])
noop = statistics.median(times["manifest-update, nothing to do"]) / statistics.median(times["manifest-verify v2"])
print(f"update / rsync: {ratio:.2f}x (goal <= 0.25); nothing to do / verify: {noop:.2f}x (goal <= 1.2)")
print(f"read from the store: {report['bytes_from_store']} bytes; version 1 lacks {plan['chunks']['fetch_bytes']} "
      f"(manifest-diff); taken from FOLDER: {report['bytes_from_folder']} bytes")
PYTHON
