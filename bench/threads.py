#!/usr/bin/env python3
"""Times whole manifest-dump processes by CPU count against a baseline executable, with the
runs interleaved, warm (back to back) and cold (a pause before each run), plus two floors:
a process that takes the SHA-1 of the signed bytes, and one that only starts (manifest-dump
with no argument: the same libraries, the usage text, exit). Writes raw results, prints a
table and draws a plot with gnuplot. bench/threads.sh builds everything and calls this."""
import argparse
import csv
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path


def cpu_sets(all_cpus):
    ordered = sorted(all_cpus)
    sets = []
    for count in (1, 2, 4, 8):
        if count < len(ordered):
            sets.append((str(count), ordered[:count]))
    sets.append(("all", ordered))
    return sets


def run_once(argv, cpus):
    """Runs argv pinned to `cpus`; returns (milliseconds, peak RSS KiB, exit status)."""
    previous = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)  # the child inherits the mask, as under taskset
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = (time.perf_counter() - start) * 1000
        os.close(devnull)
    finally:
        os.sched_setaffinity(0, previous)
    return elapsed, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def measure(args, writer):
    sets = cpu_sets(os.sched_getaffinity(0))
    all_cpus = sets[-1][1]
    for manifest in args.manifests:
        path = str(Path(args.scratch) / f"{manifest}.manifest")
        configs = []
        for label, cpus in sets:
            configs.append(("base", label, cpus, [args.base, path]))
            configs.append(("new", label, cpus, [args.new, path]))
        configs.append(("sha1_floor", "all", all_cpus, [args.sha1_floor, path]))
        configs.append(("startup_floor", "all", all_cpus, [args.new]))
        for mode, runs in (("warm", args.runs), ("cold", args.cold_runs)):
            for config in configs:  # one untimed run each: page cache, report file in place
                run_once(config[3], config[2])
            for i in range(runs):
                # A different first configuration each round, so none always follows another.
                shift = i % len(configs)
                for tool, label, cpus, argv in configs[shift:] + configs[:shift]:
                    subprocess.run(["sync"], check=True)
                    if mode == "cold":
                        time.sleep(args.pause)
                    ms, rss, status = run_once(argv, cpus)
                    expected = 1 if tool == "startup_floor" else 0
                    if status != expected:
                        sys.exit(f"{argv} exited with {status}")
                    writer.writerow([manifest, mode, tool, label, i, f"{ms:.3f}", rss])
            print(f"  {manifest} {mode}: {runs} rounds done", file=sys.stderr, flush=True)


def load(results):
    data = {}
    with open(results) as f:
        for manifest, mode, tool, label, _, ms, rss in csv.reader(f):
            entry = data.setdefault((manifest, mode, tool, label), {"ms": [], "rss": []})
            entry["ms"].append(float(ms))
            entry["rss"].append(int(rss))
    return data


def report(args):
    data = load(Path(args.out) / "threads.csv")
    space = {}
    for line in (Path(args.out) / "space.txt").read_text().splitlines():
        name, file_bytes, payload_space = line.split()
        space[name] = int(file_bytes) + int(payload_space)
    labels = [label for label, _ in cpu_sets(os.sched_getaffinity(0))]
    ncpu = len(os.sched_getaffinity(0))
    med = lambda key: statistics.median(data[key]["ms"])
    lines = []
    for manifest in args.manifests:
        for mode in ("warm", "cold"):
            if (manifest, mode, "sha1_floor", "all") not in data:
                continue
            sha1 = med((manifest, mode, "sha1_floor", "all"))
            startup = med((manifest, mode, "startup_floor", "all"))
            floor = sha1 + startup
            runs = len(data[(manifest, mode, "sha1_floor", "all")]["ms"])
            lines.append(f"{manifest}, {mode} ({runs} interleaved rounds), medians in ms")
            lines.append(f"  {'CPUs':>5} {'96559f7':>9} {'new':>9} {'new/base':>9} {'new/floor':>10}"
                         f" {'base RSS MB':>12} {'new RSS MB':>11}")
            for label in labels:
                base, new = med((manifest, mode, "base", label)), med((manifest, mode, "new", label))
                base_rss = statistics.median(data[(manifest, mode, "base", label)]["rss"]) * 1024 / 1e6
                new_rss = statistics.median(data[(manifest, mode, "new", label)]["rss"]) * 1024 / 1e6
                shown = f"{ncpu}" if label == "all" else label
                lines.append(f"  {shown:>5} {base:9.1f} {new:9.1f} {new / base:9.3f} {new / floor:10.3f}"
                             f" {base_rss:12.1f} {new_rss:11.1f}")
            lines.append(f"  SHA-1 floor {sha1:.1f}, start-up floor {startup:.1f}, sum {floor:.1f}")
            all_rss = statistics.median(data[(manifest, mode, "new", "all")]["rss"]) * 1024
            lines.append(f"  peak RSS, all CPUs: {all_rss / 1e6:.1f} MB = {all_rss / space[manifest]:.3f}x"
                         f" (file + SpaceUsedLong = {space[manifest] / 1e6:.1f} MB)")
            lines.append("")
    text = "\n".join(lines)
    (Path(args.out) / "table.txt").write_text(text + "\n")
    print(text)
    plot(args, data, labels, ncpu)


def plot(args, data, labels, ncpu):
    manifest = args.manifests[-1]
    out = Path(args.out)
    x = {label: (ncpu if label == "all" else int(label)) for label in labels}
    with open(out / "plot.dat", "w") as f:
        f.write("# cpus base_warm new_warm base_cold new_cold floor_warm floor_cold\n")
        for label in labels:
            row = [x[label]]
            for tool, mode in (("base", "warm"), ("new", "warm"), ("base", "cold"), ("new", "cold")):
                row.append(statistics.median(data[(manifest, mode, tool, label)]["ms"]))
            for mode in ("warm", "cold"):
                row.append(statistics.median(data[(manifest, mode, "sha1_floor", "all")]["ms"]) +
                           statistics.median(data[(manifest, mode, "startup_floor", "all")]["ms"]))
            f.write(" ".join(f"{v:.2f}" for v in row) + "\n")
    script = f"""
set terminal pngcairo size 900,560 font ",11"
set output "{args.plot}"
set title "manifest-dump on {manifest}.manifest: whole process, median of interleaved runs"
set xlabel "CPUs in the affinity mask (taskset)"
set ylabel "ms"
set logscale x 2
set xtics ({", ".join(f'"{x[l]}" {x[l]}' for l in labels)})
set yrange [0:*]
set key top right
set grid
plot "{out / 'plot.dat'}" using 1:2 with linespoints lw 2 lc rgb "#999999" title "96559f7 warm", \\
     "" using 1:4 with linespoints lw 2 dt 2 lc rgb "#999999" title "96559f7 cold", \\
     "" using 1:3 with linespoints lw 2 lc rgb "#1f77b4" title "parallel warm", \\
     "" using 1:5 with linespoints lw 2 dt 2 lc rgb "#1f77b4" title "parallel cold", \\
     "" using 1:6 with lines lw 2 lc rgb "#d62728" title "floor: SHA-1 + start-up (warm)", \\
     "" using 1:7 with lines lw 2 dt 2 lc rgb "#d62728" title "floor: SHA-1 + start-up (cold)"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"plot: {args.plot}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--sha1-floor", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--plot", required=True)
    parser.add_argument("--manifests", default="small,large")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--cold-runs", type=int, default=5)
    parser.add_argument("--pause", type=float, default=6.0)
    parser.add_argument("--report-only", action="store_true")
    args = parser.parse_args()
    args.manifests = args.manifests.split(",")
    if not args.report_only:
        with open(Path(args.out) / "threads.csv", "w", newline="") as f:
            measure(args, csv.writer(f))
    report(args)


if __name__ == "__main__":
    main()
