#!/usr/bin/env python3
"""Whole-process times and peak memory of manifest-dump on large.manifest and of
manifest-diff on two pairs, in interleaved rounds: large.manifest and large2.manifest (the
usual case: a later version, most entries unchanged) and large.manifest and
large-flags.manifest (the worst case: every entry's flags changed, no payload record the
same). For each pair also a process that only loads and checks both manifests as
manifest-diff does (manifest_bench_stages pair): the part of manifest-diff's time that is not
the comparison.

Usage: bench/diff_times.py BUILD_DIR SCRATCH_DIR RUNS

Each round runs every program once, in turns (the order turns round from round to round), so
that all meet the same load on a shared machine. Times are from spawn to reaped; peak RSS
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
    newer = {"usual": os.path.join(scratch, "large2.manifest"),
             "worst": os.path.join(scratch, "large-flags.manifest")}
    dump = [os.path.join(build, "manifest-dump"), large]
    stages = os.path.join(build, "bench", "manifest_bench_stages")
    out_path = os.path.join(scratch, "diff.out")
    cases = ("usual", "worst")

    def run_diff(case):
        with open(out_path, "wb") as out:
            result = run([os.path.join(build, "manifest-diff"), large, newer[case]], out)
        with open(out_path, "rb") as out:
            return result, out.read()

    # Warm-up: the page cache holds the manifests from here on.
    run(dump, subprocess.DEVNULL)
    expected = {}
    for case in cases:
        (_, _, status, err), expected[case] = run_diff(case)
        if status != 1 or err:
            sys.exit(f"manifest-diff ({case}) exited with {status}: {err.decode(errors='replace')}")

    programs = ["dump", "diff usual", "loads usual", "diff worst", "loads worst"]
    load_before = os.getloadavg()[0]
    times = {which: [] for which in programs}
    rss = {which: [] for which in programs}
    for round_number in range(runs):
        order = programs if round_number % 2 == 0 else programs[::-1]
        for which in order:
            kind, _, case = which.partition(" ")
            if kind == "diff":
                (elapsed, peak, status, err), output = run_diff(case)
                if status != 1 or output != expected[case]:
                    sys.exit(f"manifest-diff ({case}) gave another result in round {round_number}")
            else:
                command = dump if kind == "dump" else [stages, "pair", large, newer[case]]
                elapsed, peak, status, err = run(command, subprocess.DEVNULL)
                if status != 0:
                    sys.exit(f"{which} exited with {status}: {err.decode(errors='replace')}")
            times[which].append(elapsed * 1000)
            rss[which].append(peak)
    load_after = os.getloadavg()[0]

    print(f"{runs} interleaved rounds, warm, all {len(os.sched_getaffinity(0))} CPUs; "
          f"load average {load_before:.1f} before, {load_after:.1f} after")
    for case in cases:
        summary = expected[case].decode().splitlines()[-2:]
        print(f"{case}: diff of large.manifest and {os.path.basename(newer[case])}: " + " / ".join(summary))
    labels = {"dump": "manifest-dump large", "diff usual": "manifest-diff large large2",
              "loads usual": "  the two loads alone", "diff worst": "manifest-diff large large-flags",
              "loads worst": "  the two loads alone"}
    print(f"{'':34}{'median ms':>10}{'min - max ms':>16}{'peak RSS MB':>13}")
    for which in programs:
        values = times[which]
        print(f"{labels[which]:34}{statistics.median(values):10.1f}{min(values):8.1f} -{max(values):6.1f}"
              f"{statistics.median(rss[which]):13.1f}")
    dump_time, dump_rss = statistics.median(times["dump"]), statistics.median(rss["dump"])
    for case, goal in (("usual", 1.5), ("worst", 2.0)):
        time_ratio = statistics.median(times["diff " + case]) / dump_time
        rss_ratio = statistics.median(rss["diff " + case]) / dump_rss
        loads_ratio = statistics.median(times["loads " + case]) / dump_time
        print(f"{case}: ratio diff / dump: time {time_ratio:.2f}x (goal <= {goal}), peak RSS {rss_ratio:.2f}x "
              f"(goal <= 2.2); the two loads alone / dump: time {loads_ratio:.2f}x")


if __name__ == "__main__":
    main()
