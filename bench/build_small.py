#!/usr/bin/env python3
"""manifest-build on many small files, and its compression levels, against what people pack
folders with. bench/build_small.sh calls it.

Two folders: SMALL, 100,000 files of 0 to 2 KiB of text in 1,000 folders (made here, the same
bytes each time), and LIBS, a folder of system libraries (read where it is). In interleaved
rounds (each in another order, after one untimed run of each configuration), warm, on all
CPUs, each run after a `sync`:

  SMALL  manifest-build --store (level 3, the default), --store --level 1, no store;
         `tar -cf - . | zstd -T0 -3 > FILE`; `casync make --store=DIR INDEX FOLDER`
  LIBS   manifest-build --store at level 3 and at level 1; `tar -cf - . | zstd -T0 -3 > FILE`

Each run that writes a store writes a new one, empty before it (the stores are removed at the
end: a store removed just before a run would slow ext4's allocation of the next one's
inodes). Times are spawn to reaped, peak RSS is the kernel's ru_maxrss. Every build must exit
0, and the builds of a folder at one level must give the same manifest bytes.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path


def make_small(folder):
    done = folder.with_name(folder.name + ".done")
    if done.exists():
        return
    shutil.rmtree(folder, ignore_errors=True)
    rng = random.Random(7)
    words = ["w%d" % i for i in range(3000)]
    for d in range(1000):
        sub = folder / ("d%03d" % d)
        sub.mkdir(parents=True)
        for f in range(100):
            n = rng.randint(0, 2048)
            (sub / ("f%02d.txt" % f)).write_text(" ".join(rng.choice(words) for _ in range(n // 5 + 1))[:n])
    done.touch()


def run(argv, cwd, shell=False):
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, shell=shell, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    out, err = child.stdout.read(), child.stderr.read()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (argv, err.decode(errors="replace")))
    return elapsed, usage.ru_maxrss, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-exe", required=True)
    parser.add_argument("--libs", default="/usr/lib/x86_64-linux-gnu")
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    scratch = Path(args.scratch)
    small = scratch / "small"
    make_small(small)
    stores = scratch / "stores"
    stores.mkdir(parents=True, exist_ok=True)
    build = args.build_exe
    serial = [0]

    def fresh(name):
        serial[0] += 1
        return str(stores / ("%s-%d" % (name, serial[0])))

    def builder(folder, tag, options):
        def argv():
            extra = ["--store", fresh(tag)] if "--store" in options else []
            rest = [o for o in options if o != "--store"]
            return [build, "--no-progress", "--time", "0"] + extra + rest + [str(folder), str(scratch / (tag + ".manifest"))]
        return argv

    libs = Path(args.libs)
    # (label, folder, argv maker, shell, manifest to compare or None)
    configs = [
        ("small: build --store", small, builder(small, "small-l3", ["--store"]), "small-l3"),
        ("small: build --store --level 1", small, builder(small, "small-l1", ["--store", "--level", "1"]), "small-l1"),
        ("small: build, no store", small, builder(small, "small-plain", []), "small-plain"),
        ("small: tar | zstd -T0 -3 > file", small,
         lambda: "tar -cf - . | zstd -q -T0 -3 > %s" % (scratch / "small.tar.zst"), None),
        ("small: casync make --store", small,
         lambda: ["casync", "make", "--store=" + fresh("casync"), str(scratch / "small.caidx"), str(small)], None),
        ("libs: build --store", libs, builder(libs, "libs-l3", ["--store"]), "libs-l3"),
        ("libs: build --store --level 1", libs, builder(libs, "libs-l1", ["--store", "--level", "1"]), "libs-l1"),
        ("libs: tar | zstd -T0 -3 > file", libs,
         lambda: "tar -cf - . | zstd -q -T0 -3 > %s" % (scratch / "libs.tar.zst"), None),
    ]
    times = {label: [] for label, *_ in configs}
    rss = {label: 0 for label, *_ in configs}
    outputs = {}
    manifests = {}
    load_before = os.getloadavg()[0]
    order = list(range(len(configs)))
    for round_index in range(args.runs + 1):
        random.Random(round_index).shuffle(order)
        for i in order:
            label, folder, make, tag = configs[i]
            argv = make()
            elapsed, peak, out = run(argv, folder, shell=isinstance(argv, str))
            if tag is not None:
                bytes_now = (scratch / (tag + ".manifest")).read_bytes()
                if manifests.setdefault(tag, bytes_now) != bytes_now:
                    sys.exit("%s: the manifest differs from the first run's" % label)
                outputs[label] = out.decode().strip()
            if round_index > 0:  # the first round warms the caches
                times[label].append(elapsed)
                rss[label] = max(rss[label], peak)
        print("round %d done, load %.1f" % (round_index, os.getloadavg()[0]), file=sys.stderr)
    load_after = os.getloadavg()[0]
    shutil.rmtree(stores)

    print("%d interleaved rounds, warm, all %d CPUs; load average %.1f before, %.1f after"
          % (args.runs, len(os.sched_getaffinity(0)), load_before, load_after))
    print("%-34s %10s %16s %12s" % ("", "median s", "min - max s", "peak RSS MB"))
    for label, *_ in configs:
        t = times[label]
        print("%-34s %10.3f %7.3f - %6.3f %12.1f" % (label, statistics.median(t), min(t), max(t), rss[label] / 1024))
    med = {label: statistics.median(t) for label, t in times.items()}
    print("small, --store / tar|zstd: %.2fx (goal <= 1.5); --store / casync make: %.2fx (goal <= 0.5)"
          % (med["small: build --store"] / med["small: tar | zstd -T0 -3 > file"],
             med["small: build --store"] / med["small: casync make --store"]))
    print("level 3 / level 1 time: small %.2fx, libs %.2fx"
          % (med["small: build --store"] / med["small: build --store --level 1"],
             med["libs: build --store"] / med["libs: build --store --level 1"]))
    for label, text in outputs.items():
        print("%s: %s" % (label, text))
    for name in ("small", "libs"):
        print("%s: tar | zstd -3 file %d bytes" % (name, (scratch / (name + ".tar.zst")).stat().st_size))


if __name__ == "__main__":
    main()
