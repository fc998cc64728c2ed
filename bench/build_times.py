#!/usr/bin/env python3
"""Times whole manifest-build processes on a folder, by CPU count (1, 2, 4, 8, all, through
the affinity mask, as taskset sets it), without and with --store, with fixed and with
content chunks, against `tar -cf - . | zstd -T0 -3 > /dev/null` on the same CPUs and against
the SHA-1 floors on one CPU: sha1sum over every file (the floor of bench/verify.sh) and over
the largest file alone, and the same two with the tools' own SHA-1 (manifest_bench_sha1_files).
The runs are interleaved (each round in a different order), warm (the folder is read again
before each run, and one untimed run of each configuration comes first), each after a `sync`; a store
is emptied before each run that writes one. Every build must exit 0, and every build with the
same chunking must give the same manifest bytes, whatever the CPUs and the store. Writes the
raw results, prints a table and draws a plot with gnuplot. bench/build.sh calls it.
"""
import argparse
import csv
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

BUILD_TIME = "1767225600"
TOOLS = ["fixed", "content", "fixed+store", "content+store", "tar|zstd"]
FLOORS = ["sha1sum all", "sha1sum largest", "sha1 all", "sha1 largest"]


def cpu_sets(all_cpus, wanted):
    ordered = sorted(all_cpus)
    sets = []
    for count in wanted:
        if count == "all":
            sets.append(("all", ordered))
        elif int(count) < len(ordered):
            sets.append((count, ordered[:int(count)]))
    return sets


def run_once(argv, cpus, cwd, scratch):
    """Runs argv on `cpus`; returns (seconds, peak RSS KiB, exit status, stdout, stderr)."""
    previous = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)  # the child inherits the mask, as under taskset
    try:
        with open(scratch / "run.out", "wb") as out, open(scratch / "run.err", "wb") as err:
            start = time.perf_counter()
            child = subprocess.Popen(argv, cwd=cwd, stdout=out, stderr=err)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        os.sched_setaffinity(0, previous)
    return (elapsed, usage.ru_maxrss, child.returncode, (scratch / "run.out").read_bytes(),
            (scratch / "run.err").read_bytes())


def measure(args, writer):
    folder = Path(args.folder)
    scratch = Path(args.scratch)
    files = sorted(str(p) for p in folder.rglob("*") if p.is_file())
    largest = max(files, key=lambda p: os.path.getsize(p))
    sets = cpu_sets(os.sched_getaffinity(0), args.cpus.split(","))
    one_cpu = sets[0][1][:1]
    configs = []
    for label, cpus in sets:
        for tool in TOOLS:
            if tool == "tar|zstd":
                argv = ["bash", "-c", "set -o pipefail; tar -cf - . | zstd -T0 -3 -q > /dev/null"]
                configs.append((tool, label, cpus, argv, str(folder), None, None))
                continue
            chunking, store = tool.split("+")[0], tool.endswith("+store")
            store_dir = scratch / f"store-{chunking}" if store else None
            output = scratch / f"out-{chunking}-{'store' if store else 'plain'}-{label}.manifest"
            argv = [args.build_exe, "--no-progress", "--json", "--time", BUILD_TIME, "--chunking", chunking]
            if store:
                argv += ["--store", str(store_dir)]
            argv += [str(folder), str(output)]
            configs.append((tool, label, cpus, argv, None, store_dir, output))
    floors = {"sha1sum all": ["sha1sum"] + files, "sha1sum largest": ["sha1sum", largest],
              "sha1 all": [args.sha1_exe] + files, "sha1 largest": [args.sha1_exe, largest]}
    for name in FLOORS:
        configs.append((name, "1", one_cpu, floors[name], None, None, None))

    digests = {}
    summaries = {}

    def one(config, round_index):
        tool, label, cpus, argv, cwd, store_dir, output = config
        if store_dir is not None:
            shutil.rmtree(store_dir, ignore_errors=True)
        subprocess.run(["sync"], check=True)
        # Read again before every run: on a shared machine the page cache does not keep the
        # folder for long.
        subprocess.run("find . -type f -print0 | xargs -0 cat > /dev/null", shell=True, cwd=folder, check=True)
        load = os.getloadavg()[0]
        seconds, rss, status, out, err = run_once(argv, cpus, cwd, scratch)
        if status != 0:
            sys.exit(f"{tool} on {label} CPUs: exit status {status}: {err.decode(errors='replace')}")
        if output is not None:
            chunking = tool.split("+")[0]
            digest = hashlib.sha256(output.read_bytes()).hexdigest()
            if digests.setdefault(chunking, digest) != digest:
                sys.exit(f"{tool} on {label} CPUs: a manifest that differs from the first {chunking} build")
            summary = json.loads(out)
            summaries.setdefault(tool, summary)
            if store_dir is not None:
                stored = sum(1 for p in store_dir.rglob("*") if p.is_file())
                if summary["chunks_written"] != summary["unique_chunks"] or stored != summary["unique_chunks"]:
                    sys.exit(f"{tool}: {stored} files in the store, {summary['chunks_written']} written, "
                             f"{summary['unique_chunks']} distinct chunks")
                shutil.rmtree(store_dir)
        if round_index >= 0:
            writer.writerow([tool, label, round_index, f"{seconds:.4f}", rss, f"{load:.2f}"])

    for config in configs:  # untimed: page cache, output files in place
        one(config, -1)
    for i in range(args.runs):
        shift = (i * 7) % len(configs)
        for config in configs[shift:] + configs[:shift]:
            one(config, i)
        print(f"  round {i + 1} of {args.runs} done, load average {os.getloadavg()[0]:.1f}",
              file=sys.stderr, flush=True)
    (Path(args.out) / "summaries.json").write_text(json.dumps(summaries, indent=1) + "\n")


def load(results):
    data = {}
    with open(results) as f:
        for tool, label, _, seconds, rss, load_average in csv.reader(f):
            entry = data.setdefault((tool, label), {"s": [], "rss": [], "load": []})
            entry["s"].append(float(seconds))
            entry["rss"].append(int(rss))
            entry["load"].append(float(load_average))
    return data


def report(args, loads):
    out = Path(args.out)
    data = load(out / "build.csv")
    labels = [label for label, _ in cpu_sets(os.sched_getaffinity(0), args.cpus.split(","))]
    ncpu = len(os.sched_getaffinity(0))
    cpus_of = {label: (ncpu if label == "all" else int(label)) for label in labels}
    med = lambda key: statistics.median(data[key]["s"])
    folder = Path(args.folder)
    sizes = [p.stat().st_size for p in folder.rglob("*") if p.is_file()]
    floors = {name: med((name, "1")) for name in FLOORS}

    def floor(kind, label):  # the SHA-1 of every byte spread over the CPUs, plus the largest file's
        return floors[f"{kind} all"] / cpus_of[label] + floors[f"{kind} largest"]

    runs = len(data[("fixed", labels[0])]["s"])
    lines = [f"folder: {sum(sizes) / 2**30:.2f} GiB in {len(sizes)} files (largest {max(sizes) / 2**30:.2f} GiB),"
             f" warm; {runs} interleaved rounds; load average {loads[0]:.1f} before, {loads[1]:.1f} after",
             "medians in s; load: median of the 1-minute load average at the runs' starts",
             f"{'CPUs':>4}" + "".join(f" {tool:>13}" for tool in TOOLS) +
             f" {'store/tar':>10} {'fixed/floor':>12} {'fixed/floor':>12} {'load':>5}",
             f"{'':4}" + "".join(f" {'':>13}" for _ in TOOLS) + f" {'(<= 0.5)':>10} {'sha1sum':>12} {'Crypto++':>12}"]
    for label in labels:
        row = {tool: med((tool, label)) for tool in TOOLS}
        load_average = statistics.median(v for tool in TOOLS for v in data[(tool, label)]["load"])
        lines.append(f"{cpus_of[label]:4}" + "".join(f" {row[tool]:13.3f}" for tool in TOOLS) +
                     f" {row['fixed+store'] / row['tar|zstd']:10.3f}"
                     f" {row['fixed'] / floor('sha1sum', label):12.3f}"
                     f" {row['fixed'] / floor('sha1', label):12.3f} {load_average:5.1f}")
    lines.append("SHA-1 floors, 1 CPU: " + ", ".join(f"{name} {floors[name]:.3f} s" for name in FLOORS) +
                 f"; floor on N CPUs = all / N + largest (with --store the floor is the same)")
    top = labels[-1]
    spread = lambda tool: f"{min(data[(tool, top)]['s']):.3f}-{max(data[(tool, top)]['s']):.3f}"
    lines.append(f"all {ncpu} CPUs, min-max s: " + ", ".join(f"{tool} {spread(tool)}" for tool in TOOLS))
    lines.append(f"all {ncpu} CPUs, peak RSS MB: " +
                 ", ".join(f"{tool} {max(data[(tool, top)]['rss']) / 1024:.0f}" for tool in TOOLS))
    fixed_store, tar = med(("fixed+store", top)), med(("tar|zstd", top))
    lines.append(f"goals, all {ncpu} CPUs: fixed+store / tar|zstd {fixed_store / tar:.3f} (<= 0.5); "
                 f"fixed / (sha1sum floor {floor('sha1sum', top):.3f} s) {med(('fixed', top)) / floor('sha1sum', top):.3f}"
                 f" (<= 1.5); against the Crypto++ floor ({floor('sha1', top):.3f} s)"
                 f" {med(('fixed', top)) / floor('sha1', top):.3f}; content / sha1sum floor"
                 f" {med(('content', top)) / floor('sha1sum', top):.3f}, content+store / tar|zstd"
                 f" {med(('content+store', top)) / tar:.3f}")
    summaries = json.loads((out / "summaries.json").read_text())
    for tool in ("fixed", "content"):
        s = summaries[tool]
        lines.append(f"{tool}: {s['entries']} entries, {s['chunks']} chunks, {s['unique_chunks']} distinct,"
                     f" {s['compressed_bytes'] / 2**30:.2f} GiB compressed")
    text = "\n".join(lines)
    (out / "table.txt").write_text(text + "\n")
    print(text)
    if args.plot:
        args.folder_gib = sum(sizes) / 2**30
        plot(args, data, labels, cpus_of, floor)


def plot(args, data, labels, cpus_of, floor):
    out = Path(args.out)
    with open(out / "build.dat", "w") as f:
        f.write("# cpus " + " ".join(t.replace("|", "_") for t in TOOLS) + " floor_sha1sum floor_sha1\n")
        for label in labels:
            row = [cpus_of[label]] + [statistics.median(data[(t, label)]["s"]) for t in TOOLS]
            row += [floor("sha1sum", label), floor("sha1", label)]
            f.write(" ".join(f"{v:.4f}" for v in row) + "\n")
    styles = [("fixed", "#1f77b4", 1), ("content", "#ff7f0e", 1), ("fixed, --store", "#1f77b4", 2),
              ("content, --store", "#ff7f0e", 2), ("tar | zstd -T0 -3", "#2ca02c", 1)]
    series = [f'"{out / "build.dat"}" using 1:{i + 2} with linespoints lw 2 dt {dt} lc rgb "{color}" title "{name}"'
              for i, (name, color, dt) in enumerate(styles)]
    series.append(f'"" using 1:7 with lines lw 2 lc rgb "#d62728" title "floor: sha1sum, all / N + largest"')
    series.append(f'"" using 1:8 with lines lw 2 dt 3 lc rgb "#d62728" title "floor: Crypto++ SHA-1, all / N + largest"')
    joined = ", \\\n     ".join(series)
    script = f"""
set terminal pngcairo size 900,560 font ",11"
set output "{args.plot}"
set title "manifest-build on a {args.folder_gib:.1f} GiB folder, warm: median of interleaved runs"
set xlabel "CPUs in the affinity mask (taskset)"
set ylabel "s"
set logscale xy 2
set xtics ({", ".join(f'"{cpus_of[l]}" {cpus_of[l]}' for l in labels)})
set key top right
set grid
plot {joined}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"plot: {args.plot}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-exe", required=True)
    parser.add_argument("--sha1-exe", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--plot")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpus", default="1,2,4,8,all")
    parser.add_argument("--report-only", action="store_true")
    args = parser.parse_args()
    Path(args.out).mkdir(parents=True, exist_ok=True)
    loads_path = Path(args.out) / "loads.json"
    if not args.report_only:
        loads = [os.getloadavg()[0]]
        with open(Path(args.out) / "build.csv", "w", newline="") as f:
            measure(args, csv.writer(f))
        loads.append(os.getloadavg()[0])
        loads_path.write_text(json.dumps(loads) + "\n")
    report(args, json.loads(loads_path.read_text()))


if __name__ == "__main__":
    main()
