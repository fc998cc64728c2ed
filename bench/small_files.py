#!/usr/bin/env python3
"""Times manifest-update on many small files, on the folders that bench/small_files.sh makes:

    bench/small_files.py BUILD SCRATCH RUNS

SCRATCH holds tree/ (the files), tree.manifest and store/ (manifest-build's), tree.tar (the
same tree) and tree-space (the decoded size of tree.manifest). Each round runs every
configuration once, in an order that turns from round to round:

- manifest-update --store store tree.manifest F, F missing: the update of an empty folder;
- tar -xf tree.tar -C F, F empty, then sync: the same files made by the usual tool and
  written out to the disk, as the update writes out what it makes;
- manifest-update on tree/ itself, which holds every entry intact: the update with nothing
  to do, and manifest-verify tree.manifest tree/, the check it stands on.

Before each run F is removed and the file system synced (untimed); tree/ is read once more
(untimed) before each run that reads it. Times are spawn to reaped, on all CPUs, warm; peak
RSS is the kernel's ru_maxrss of the timed process. After each update of F, manifest-verify
must find the tree there.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

build, scratch, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
update, verify = f"{build}/manifest-update", f"{build}/manifest-verify"
tree, store, manifest = f"{scratch}/tree", f"{scratch}/store", f"{scratch}/tree.manifest"
archive, work = f"{scratch}/tree.tar", f"{scratch}/work"
space = int(open(f"{scratch}/tree-space").read())


def sync():
    subprocess.run(["sync", "-f", scratch], check=True)


def clear():
    if os.path.exists(work):
        shutil.rmtree(work)
    sync()


def warm():
    subprocess.run(["tar", "-cf", "/dev/null", "-C", tree, "."], check=True)


def timed(command, expect=0):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != expect:
        sys.exit(f"{command[0]} exited {code}")
    return elapsed, usage.ru_maxrss * 1024


def update_empty():
    clear()
    result = timed([update, "--no-progress", "--store", store, manifest, work])
    subprocess.run([verify, "--no-progress", manifest, work], check=True, stdout=subprocess.DEVNULL)
    return result


def tar_and_sync():
    clear()
    os.makedirs(work)
    return timed(["sh", "-c", 'tar -xf "$0" -C "$1" && sync -f "$1"', archive, work])


def update_nothing():
    warm()
    return timed([update, "--no-progress", "--store", store, manifest, tree])


def verify_tree():
    warm()
    return timed([verify, "--no-progress", manifest, tree])


configurations = [
    ("manifest-update into an empty folder", update_empty),
    ("tar -xf, then sync", tar_and_sync),
    ("manifest-update, nothing to do", update_nothing),
    ("manifest-verify", verify_tree),
]
times = {name: [] for name, _ in configurations}
peaks = {name: 0 for name, _ in configurations}
for round_number in range(runs):
    turn = round_number % len(configurations)
    for name, run in configurations[turn:] + configurations[:turn]:
        elapsed, peak = run()
        times[name].append(elapsed)
        peaks[name] = max(peaks[name], peak)
clear()

print(f"{'configuration':44} {'median s':>9} {'range s':>17} {'peak MiB':>9}")
for name, _ in configurations:
    values = times[name]
    print(f"{name:44} {statistics.median(values):9.3f} {min(values):8.3f} - {max(values):6.3f} "
          f"{peaks[name] / 2**20:9.1f}")
median = {name: statistics.median(values) for name, values in times.items()}
print(f"update / tar and sync: {median[configurations[0][0]] / median[configurations[1][0]]:.2f}x (goal <= 1.5)")
print(f"nothing to do / verify: {median[configurations[2][0]] / median[configurations[3][0]]:.2f}x (goal <= 1.2)")
bound = space + (64 << 20)
peak = max(peaks[configurations[0][0]], peaks[configurations[2][0]])
print(f"peak RSS of the updates {peak / 2**20:.1f} MiB, bound {bound / 2**20:.1f} MiB "
      f"(decoded manifest {space / 2**20:.1f} MiB + 64 MiB): {'within' if peak <= bound else 'OVER'}")
