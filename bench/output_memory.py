#!/usr/bin/env python3
"""Peak memory of manifest-diff and manifest-verify in both output forms, text and --json,
on inputs with long result lists, for one or more builds side by side.

Usage: bench/output_memory.py SCRATCH BUILD_DIR [BUILD_DIR ...] [--full]

SCRATCH holds the generator's manifests (manifest_bench_generate SCRATCH, then SCRATCH pair
and SCRATCH hostile-8); an empty folder SCRATCH/empty is made for manifest-verify. --full adds
manifest-diff on small.manifest and hostile.manifest (33.5 million entries added: about 6.5 GB
per run). Each run writes its result to a file in SCRATCH, removed after it; peak RSS is the
kernel's ru_maxrss of the child.
"""
import os
import subprocess
import sys


def peak_mb(command, out_path):
    with open(out_path, "wb") as out:
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
    size = os.path.getsize(out_path)
    os.remove(out_path)
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        sys.exit(f"{' '.join(command)}: exit status {code}")
    return usage.ru_maxrss / 1024, size


def main():
    args = [a for a in sys.argv[1:] if a != "--full"]
    scratch, builds = args[0], args[1:]
    os.makedirs(os.path.join(scratch, "empty"), exist_ok=True)
    m = lambda name: os.path.join(scratch, name + ".manifest")
    cases = [
        ("diff", "large large2", [m("large"), m("large2")]),
        ("diff", "small hostile-8", [m("small"), m("hostile-8")]),
        ("diff", "hostile-8 small", [m("hostile-8"), m("small")]),
        ("verify", "large, empty folder", [m("large"), os.path.join(scratch, "empty")]),
        ("verify", "hostile-8, empty folder", [m("hostile-8"), os.path.join(scratch, "empty")]),
    ]
    if "--full" in sys.argv:
        cases.append(("diff", "small hostile", [m("small"), m("hostile")]))
    out_path = os.path.join(scratch, "output_memory.out")
    print(f"{'peak RSS MB':46} {'text':>9} {'--json':>9} {'ratio':>6} {'output MB (json)':>17}")
    for program, what, operands in cases:
        for build in builds:
            exe = os.path.join(build, "manifest-" + program)
            text, _ = peak_mb([exe] + operands, out_path)
            json, size = peak_mb([exe, "--json"] + operands, out_path)
            label = f"{program} {what} ({os.path.basename(os.path.normpath(build))})"
            print(f"{label:46} {text:9.1f} {json:9.1f} {json / text:6.2f} {size / 1e6:17.1f}")


if __name__ == "__main__":
    main()
