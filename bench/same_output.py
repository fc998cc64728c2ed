#!/usr/bin/env python3
"""Checks that two manifest-dump executables give byte-identical results: exit status,
standard output, standard error and report bytes (or the absence of a report), on the
benchmark manifests, on damaged copies of them and on every file of the given corpus
folders. The second executable runs on all CPUs, on one and on half of them (taskset), the
first on all.

usage: same_output.py BASE NEW SCRATCH MANIFEST... [--corpus DIR]...
Exits 1 on the first difference, after printing it."""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
from pathlib import Path


def run(exe, path, cpus):
    report = Path(str(path) + ".log")
    if report.exists():
        report.unlink()
    command = ([] if cpus is None else ["taskset", "-c", cpus]) + [exe, str(path)]
    done = subprocess.run(command, capture_output=True)
    digest = None
    if report.exists():
        with open(report, "rb") as f:
            digest = hashlib.file_digest(f, "sha256").hexdigest()
        report.unlink()
    return done.returncode, done.stdout, done.stderr, digest


def damaged_copies(manifest):
    """(name, bytes) of damaged copies, made one at a time: cut short, with one byte changed
    at the framing, at and around the places where a split decode would cut, in the
    sections, and lengthened."""
    data = manifest.read_bytes()
    size = len(data)
    payload = int.from_bytes(data[4:8], "little")
    metadata = int.from_bytes(data[12 + payload:16 + payload], "little")
    copies = []
    for cut in sorted({0, 3, 7, 8, 9, 8 + payload // 2, 8 + payload - 1, 8 + payload, 16 + payload,
                       16 + payload + metadata, size - 4, size - 1}):
        if 0 <= cut < size:
            copies.append((f"cut{cut}", lambda cut=cut: data[:cut]))
    offsets = {0, 4, 5, 7, 8, 9, 10, 8 + payload - 1, 8 + payload, 12 + payload, 16 + payload,
               17 + payload, 16 + payload + metadata, 20 + payload + metadata, size - 40, size - 4}
    for i in range(1, 24):  # where the decode ranges start and end, and just around
        at = 8 + payload * i // 24
        offsets.update({at - 1, at, at + 1})
    for at in sorted(o for o in offsets if 0 <= o < size):
        for value in (data[at] ^ 0x01, 0x00, 0x0A, 0x0F, 0xFF):
            if value != data[at]:
                copies.append((f"set{at}={value:02x}",
                               lambda at=at, value=value: data[:at] + bytes([value]) + data[at + 1:]))
    copies.append(("plus1", lambda: data + b"\0"))
    return copies


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("base")
    parser.add_argument("new")
    parser.add_argument("scratch")
    parser.add_argument("manifests", nargs="+")
    parser.add_argument("--corpus", action="append", default=[])
    parser.add_argument("--quick", action="store_true", help="fewer damaged copies of large files")
    args = parser.parse_args()
    work = Path(args.scratch) / "same-output"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    target = work / "m"
    checked = 0
    # Half of the CPUs as well: the decode guesses its cuts for the CPUs it has, so another
    # count meets other cuts, and other wrong guesses among them.
    cpus = len(os.sched_getaffinity(0))
    half_cpus = [(f"CPUs 0-{cpus // 2 - 1}", f"0-{cpus // 2 - 1}")] if cpus >= 4 else []

    def check(name, content=None, source=None, one_cpu=True):
        nonlocal checked
        if source is not None:
            shutil.copyfile(source, target)
        else:
            target.write_bytes(content)
        expected = run(args.base, target, None)
        runs = [("all CPUs", None)] + ([("CPU 0", "0")] if one_cpu else []) + half_cpus
        for label, cpus in runs:
            got = run(args.new, target, cpus)
            if got != expected:
                print(f"DIFFERENT: {name} ({label})\n  base: {expected[:3]} report {expected[3]}\n"
                      f"  new:  {got[:3]} report {got[3]}")
                sys.exit(1)
        checked += 1

    for manifest in map(Path, args.manifests):
        big = manifest.stat().st_size > (16 << 20)
        check(manifest.name, source=manifest)
        copies = damaged_copies(manifest)
        if args.quick and big:
            copies = copies[::7]
        hostile = "hostile" in manifest.name
        for name, make in copies:
            check(f"{manifest.name} {name}", content=make(), one_cpu=not hostile)
        print(f"{manifest.name}: itself and {len(copies)} damaged copies identical", flush=True)
    for folder in map(Path, args.corpus):
        files = sorted(p for p in folder.iterdir() if p.is_file() and p.suffix != ".md")
        for path in files:
            check(f"{folder}/{path.name}", source=path)
        print(f"{folder}: {len(files)} inputs identical", flush=True)
    print(f"all {checked} inputs identical")


if __name__ == "__main__":
    main()
