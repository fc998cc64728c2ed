#!/usr/bin/env python3
"""Times manifest-update against rsync, and the update with nothing to do against
manifest-verify, on the folders that bench/update.sh makes:

    bench/update_times.py BUILD SCRATCH RUNS

SCRATCH holds v1/ and v2/ (the two versions), v1.manifest and v2.manifest (manifest-build's),
store/ (a store of version 2), v2-space (the decoded size of v2.manifest) and v1-chunks (the
number of chunks of v1.manifest). Each round runs every configuration once, in an order that
turns from round to round. A run that updates starts on a fresh copy of version 1 (cp -a,
the file system synced, the copy read once: none of it timed); after it, manifest-verify must find version 2
there. The update with nothing to do and manifest-verify run on v2/ itself; v2/ is read once
more before each of them and before rsync (untimed), so that each meets it in the page cache
whatever ran before it. Every run is
followed by a sync of the file system, untimed, so that no run meets the writeback of the one
before. Times are spawn to reaped, on all CPUs, warm; peak RSS is the kernel's ru_maxrss of
the timed process. The floor is the least that any update which replaces each changed file
whole by a new one pays: the files of version 1 that change copied in the kernel
(copy_file_range, or shared extents where the file system has them) and synced.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

build, scratch, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
update, verify, diff = (f"{build}/manifest-{name}" for name in ("update", "verify", "diff"))
v1, v2, store = f"{scratch}/v1", f"{scratch}/v2", f"{scratch}/store"
m1, m2 = f"{scratch}/v1.manifest", f"{scratch}/v2.manifest"
work, floor = f"{scratch}/work", f"{scratch}/floor"
cpus = os.cpu_count()
copies = []


def fresh_copy():
    if os.path.exists(work):
        shutil.rmtree(work)
    start = time.perf_counter()
    subprocess.run(["cp", "-a", v1, work], check=True)
    copies.append(time.perf_counter() - start)
    subprocess.run(["sync", "-f", work], check=True)
    # Warm: where the copy shares extents with version 1 (cp -a on a file system with
    # reflinks), nothing of it is in the page cache yet.
    warm(work)


def sync():
    subprocess.run(["sync", "-f", scratch], check=True)


# The floor: each file named copied whole in the kernel into FOLDER, and synced.
FLOOR = """
import os, sys
target = sys.argv[1]
os.makedirs(target, exist_ok=True)
for number, source in enumerate(sys.argv[2:]):
    with open(source, "rb") as file_in, open(os.path.join(target, str(number)), "wb") as file_out:
        left = os.fstat(file_in.fileno()).st_size
        while left > 0:
            left -= os.copy_file_range(file_in.fileno(), file_out.fileno(), left)
        os.fsync(file_out.fileno())
"""


def warm(folder):
    subprocess.run(f"find '{folder}' -type f -print0 | xargs -0 cat > /dev/null", shell=True, check=True)


def warm_v2():
    warm(v2)


def fresh_copy_warm_v2():
    fresh_copy()
    warm_v2()


def clear_floor():
    if os.path.exists(floor):
        shutil.rmtree(floor)
    sync()


def timed(command, expect=0):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != expect:
        sys.exit(f"{' '.join(command)}: exit status {code}, not {expect}")
    return elapsed, usage.ru_maxrss * 1024


def at_version_2(folder):
    result = subprocess.run([verify, "--no-progress", "--extra", m2, folder], capture_output=True, text=True)
    return result.returncode == 0


def update_command(folder, *extra):
    return [update, "--no-progress", *extra, "--from", m1, "--store", store, m2, folder]


plan = json.loads(subprocess.run([diff, "--json", m1, m2], capture_output=True, text=True).stdout)
changed_files = [f"{v1}/{entry['name']}" for entry in plan["changed"]]

# name: (what makes the folder, the command, whether the folder must be at version 2 after,
# extra files aside)
configs = {
    "manifest-update v1 -> v2": (fresh_copy, update_command(work), "some extra"),
    "manifest-update --delete v1 -> v2": (fresh_copy, update_command(work, "--delete"), "exact"),
    "rsync -a --checksum --delete": (fresh_copy_warm_v2, ["rsync", "-a", "--checksum", "--delete", f"{v2}/", f"{work}/"], "exact"),
    "floor: changed files copied in the kernel": (clear_floor, ["python3", "-c", FLOOR, floor, *changed_files], None),
    "manifest-update, nothing to do": (warm_v2, update_command(v2), "exact"),
    "manifest-verify v2": (warm_v2, [verify, "--no-progress", m2, v2], None),
}
rsync_name, update_name = "rsync -a --checksum --delete", "manifest-update v1 -> v2"
noop_name, verify_name = "manifest-update, nothing to do", "manifest-verify v2"

# Warm: every file of both versions read once, and the chunks that version 1 lacks read
# from the store by a first update.
for folder in (v1, v2):
    warm(folder)
if not at_version_2(v2):
    sys.exit("v2/ is not what v2.manifest lists")
fresh_copy()
subprocess.run(update_command(work), check=True, stdout=subprocess.DEVNULL)
copies.clear()

load_before = os.getloadavg()
times = {name: [] for name in configs}
rss = {name: 0 for name in configs}
names = list(configs)
for round in range(runs):
    for name in names[round % len(names):] + names[:round % len(names)]:
        prepare, command, after = configs[name]
        if prepare:
            prepare()
        elapsed, peak = timed(command)
        sync()
        times[name].append(elapsed)
        rss[name] = max(rss[name], peak)
        folder = command[-1].rstrip("/")
        if after == "exact" and not at_version_2(folder):
            sys.exit(f"{name}: the folder is not version 2 afterwards")
        if after == "some extra":
            result = subprocess.run([verify, "--no-progress", m2, folder], stdout=subprocess.DEVNULL)
            if result.returncode != 0:
                sys.exit(f"{name}: the folder is not version 2 afterwards")
    print(f"round {round + 1} of {runs} done", file=sys.stderr)
load_after = os.getloadavg()

# What the update read, against what version 1 lacks.
fresh_copy()
report = json.loads(subprocess.run(update_command(work, "--json"), capture_output=True, text=True, check=True).stdout)
nothing = json.loads(subprocess.run(update_command(v2, "--json"), capture_output=True, text=True, check=True).stdout)
fetch = plan["chunks"]["fetch_bytes"]
size = int(subprocess.run(["du", "-sb", "--apparent-size", v1], capture_output=True, text=True).stdout.split()[0])
files = int(subprocess.run(f"find '{v1}' -type f | wc -l", shell=True, capture_output=True, text=True).stdout)
v2_space = int(open(f"{scratch}/v2-space").read())
v1_chunks = int(open(f"{scratch}/v1-chunks").read())
index = v1_chunks * 160
bound = v2_space + index + (64 << 20)

print(f"version 1: {size / 2**30:.2f} GiB in {files} files; version 2: {len(plan['changed'])} files changed, "
      f"{len(plan['added'])} added, {len(plan['removed'])} removed; {plan['chunks']['fetch']} chunks "
      f"({fetch / 2**20:.1f} MiB) that version 1 lacks")
print(f"{runs} interleaved rounds, warm, all {cpus} CPUs; load average {load_before[0]:.1f} before, "
      f"{load_after[0]:.1f} after; medians")
print(f"{'':42} {'median s':>9} {'min - max s':>15} {'peak RSS MiB':>13}")
for name in configs:
    values = times[name]
    print(f"{name:42} {statistics.median(values):9.3f} {min(values):7.3f} - {max(values):<7.3f}"
          f"{rss[name] / 2**20:11.1f}")
print(f"{'(cp -a of version 1, untimed setup)':42} {statistics.median(copies):9.3f} "
      f"{min(copies):7.3f} - {max(copies):<7.3f}")
ratio = statistics.median(times[update_name]) / statistics.median(times[rsync_name])
ratio_floor = statistics.median(times[update_name]) / statistics.median(times["floor: changed files copied in the kernel"])
floor_rsync = statistics.median(times["floor: changed files copied in the kernel"]) / statistics.median(times[rsync_name])
ratio_delete = statistics.median(times["manifest-update --delete v1 -> v2"]) / statistics.median(times[rsync_name])
noop = statistics.median(times[noop_name]) / statistics.median(times[verify_name])
# The same ratios round by round: each round's runs met about the same load.
per_round = [u / r for u, r in zip(times[update_name], times[rsync_name])]
per_round_noop = [u / v for u, v in zip(times[noop_name], times[verify_name])]
print(f"update / rsync: {ratio:.3f}x (goal <= 0.25; with --delete {ratio_delete:.3f}x; "
      f"round by round {min(per_round):.3f} - {max(per_round):.3f})")
print(f"update / floor: {ratio_floor:.2f}x; floor / rsync: {floor_rsync:.3f}x")
print(f"nothing to do / verify: {noop:.3f}x (goal <= 1.2; round by round "
      f"{min(per_round_noop):.3f} - {max(per_round_noop):.3f})")
print(f"read from the store: {report['bytes_from_store']} bytes, version 1 lacks {fetch} "
      f"({'the same' if report['bytes_from_store'] == fetch else 'NOT the same'}); from FOLDER "
      f"{report['bytes_from_folder']} bytes; written {report['bytes_written']} bytes; "
      f"entries made {report['entries']['made']}, unchanged {report['entries']['unchanged']}; "
      f"nothing to do: made {nothing['entries']['made']}, written {nothing['bytes_written']}")
worst = max(rss[name] for name in configs if name.startswith("manifest-update"))
print(f"peak RSS of the updates {worst / 2**20:.1f} MiB, bound {bound / 2**20:.1f} MiB (v2 decoded "
      f"{v2_space / 2**20:.1f} MiB + v1's chunk index {index / 2**20:.1f} MiB + 64 MiB): "
      f"{'within' if worst <= bound else 'OVER'}")
