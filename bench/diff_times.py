#!/usr/bin/env python3
"""Whole-process times and peak memory of manifest-dump on large.manifest and of
manifest-diff on large.manifest and large2.manifest, in interleaved rounds, and of a process
that only loads and checks both manifests as manifest-diff does (manifest_bench_stages pair):
the part of manifest-diff's time that is not the comparison.

Usage: bench/diff_times.py BUILD_DIR SCRATCH_DIR RUNS

Each round runs both programs once, in turns (the order alternates from round to round), so
that both meet the same load on a shared machine. Times are from spawn to reaped; peak RSS
is the kernel's ru_maxrss of the child. manifest-diff's output must be the same in every
round, and its exit status 1 (the manifests differ).
"""
import os
import statistics
import subprocess
import sys
import time


def run(command, stdout):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    return elapsed, usage.ru_maxrss / 1024, os.waitstatus_to_exitcode(status), child.stderr.read()


def main():
    build, scratch, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    large = os.path.join(scratch, "large.manifest")
    large2 = os.path.join(scratch, "large2.manifest")
    dump = [os.path.join(build, "manifest-dump"), large]
    diff = [os.path.join(build, "manifest-diff"), large, large2]
    loads = [os.path.join(build, "bench", "manifest_bench_stages"), "pair", large, large2]
    out_path = os.path.join(scratch, "diff.out")

    def run_diff():
        with open(out_path, "wb") as out:
            result = run(diff, out)
        with open(out_path, "rb") as out:
            return result, out.read()

    # Warm-up: the page cache holds both manifests from here on.
    run(dump, subprocess.DEVNULL)
    (_, _, status, err), expected = run_diff()
    if status != 1 or err:
        sys.exit(f"manifest-diff exited with {status}: {err.decode(errors='replace')}")

    load_before = os.getloadavg()[0]
    times = {"dump": [], "diff": [], "loads": []}
    rss = {"dump": [], "diff": [], "loads": []}
    for round_number in range(runs):
        order = ["dump", "diff", "loads"] if round_number % 2 == 0 else ["loads", "diff", "dump"]
        for which in order:
            if which in ("dump", "loads"):
                elapsed, peak, status, err = run(dump if which == "dump" else loads, subprocess.DEVNULL)
                if status != 0:
                    sys.exit(f"{which} exited with {status}: {err.decode(errors='replace')}")
            else:
                (elapsed, peak, status, err), output = run_diff()
                if status != 1 or output != expected:
                    sys.exit("manifest-diff gave another result in round %d" % round_number)
            times[which].append(elapsed * 1000)
            rss[which].append(peak)
    load_after = os.getloadavg()[0]

    summary = expected.decode().splitlines()[-2:]
    print(f"{runs} interleaved rounds, warm, all {len(os.sched_getaffinity(0))} CPUs; "
          f"load average {load_before:.1f} before, {load_after:.1f} after")
    print("diff of large.manifest and large2.manifest: " + " / ".join(summary))
    print(f"{'':34}{'median ms':>10}{'min - max ms':>16}{'peak RSS MB':>13}")
    for which, label in (("dump", "manifest-dump large"), ("diff", "manifest-diff large large2"),
                         ("loads", "the two loads alone")):
        values = times[which]
        print(f"{label:34}{statistics.median(values):10.1f}{min(values):8.1f} -{max(values):6.1f}"
              f"{statistics.median(rss[which]):13.1f}")
    time_ratio = statistics.median(times["diff"]) / statistics.median(times["dump"])
    rss_ratio = statistics.median(rss["diff"]) / statistics.median(rss["dump"])
    loads_ratio = statistics.median(times["loads"]) / statistics.median(times["dump"])
    print(f"ratio diff / dump: time {time_ratio:.2f}x (goal <= 1.5), peak RSS {rss_ratio:.2f}x (goal <= 2.2); "
          f"the two loads alone / dump: time {loads_ratio:.2f}x")


if __name__ == "__main__":
    main()
