#!/usr/bin/env python3
"""Prints the benchmark table from the raw results that bench/run.sh leaves in a folder."""
import json
import statistics
import sys
from pathlib import Path

NAMES = ["small", "large", "hostile"]
STAGES = ["load", "parse", "report", "release"]
FLOORS = ["read_fresh", "decode", "crc", "sha1", "write", "release"]
FLOOR_LABELS = {
    "read_fresh": "read into a fresh block",
    "decode": "arena decode",
    "crc": "zlib crc32",
    "sha1": "SHA-1 of signed bytes",
    "write": "one write() of the report",
    "release": "release",
}


def runs(path):
    """One dict per run from "NAME VALUE" lines; a run starts again at its first key."""
    result, current = [], {}
    lines = [line.split() for line in path.read_text().splitlines() if line.strip()]
    first = lines[0][0] if lines else None
    for key, value in lines:
        if key == first and current:
            result.append(current)
            current = {}
        current[key] = float(value)
    if current:
        result.append(current)
    return result


def median(values):
    return statistics.median(values)


def load(folder):
    manifests = {}
    for line in (folder / "manifests.txt").read_text().splitlines():
        name, entries, chunks, file_bytes, payload_bytes = line.split()
        manifests[name.removesuffix(".manifest")] = {
            "entries": int(entries), "chunks": int(chunks), "file_bytes": int(file_bytes)}
    data = {}
    for name in NAMES:
        times = [t * 1000
                 for path in sorted(folder.glob(f"{name}.whole.*.json"))
                 for t in json.loads(path.read_text())["results"][0]["times"]]
        stages = runs(folder / f"{name}.stages")
        floors = runs(folder / f"{name}.floors")
        rss = [int(line) for line in (folder / f"{name}.rss").read_text().split()]
        data[name] = {
            **manifests[name],
            "whole": times,
            "stages": {key: median([run[key] for run in stages]) for key in STAGES},
            "stage_sum": median([sum(run[key] for key in STAGES) for run in stages]),
            "floors": {key: median([run[key] for run in floors]) for key in FLOORS},
            "floor_sum": median([sum(run[key] for key in FLOORS) for run in floors]),
            "space": median([run["payload_space"] for run in stages]),
            "rss": median(rss) * 1024,
        }
    return data


def main(folder):
    data = load(Path(folder))
    fixed = median([int(line) for line in (Path(folder) / "sample.rss").read_text().split()]) * 1024
    width = 30
    rows = []

    def row(label, values):
        rows.append(f"{label:<{width}}" + "".join(f"{v:>14}" for v in values))

    row("", NAMES)
    row("entries", [f"{data[n]['entries']:,}" for n in NAMES])
    row("chunks", [f"{data[n]['chunks']:,}" for n in NAMES])
    row("file MB", [f"{data[n]['file_bytes'] / 1e6:.1f}" for n in NAMES])
    row("runs", [len(data[n]["whole"]) for n in NAMES])
    rows.append("whole process, ms")
    row("  median", [f"{median(data[n]['whole']):.1f}" for n in NAMES])
    row("  min - max", [f"{min(data[n]['whole']):.0f} - {max(data[n]['whole']):.0f}" for n in NAMES])
    rows.append("stages in process, median ms")
    for key in STAGES:
        row(f"  {key}", [f"{data[n]['stages'][key]:.1f}" for n in NAMES])
    row("  sum", [f"{data[n]['stage_sum']:.1f}" for n in NAMES])
    rows.append("floors in process, median ms")
    for key in FLOORS:
        row(f"  {FLOOR_LABELS[key]}", [f"{data[n]['floors'][key]:.1f}" for n in NAMES])
    row("  sum", [f"{data[n]['floor_sum']:.1f}" for n in NAMES])
    rows.append("ratios")
    row("  whole / floor sum (<= 1.8)", [f"{median(data[n]['whole']) / data[n]['floor_sum']:.2f}" for n in NAMES])
    row("  report / write (<= 3.5)", [f"{data[n]['stages']['report'] / data[n]['floors']['write']:.2f}" for n in NAMES])
    rows.append("memory, MB")
    row("  peak RSS", [f"{data[n]['rss'] / 1e6:.1f}" for n in NAMES])
    row("  file + payload SpaceUsed", [f"{(data[n]['file_bytes'] + data[n]['space']) / 1e6:.1f}" for n in NAMES])
    row("  ratio (<= 1.25)", [f"{data[n]['rss'] / (data[n]['file_bytes'] + data[n]['space']):.3f}" for n in NAMES])
    row("  ratio less fixed footprint", [f"{(data[n]['rss'] - fixed) / (data[n]['file_bytes'] + data[n]['space']):.3f}" for n in NAMES])
    rows.append(f"  (fixed footprint: {fixed / 1e6:.1f} MB, peak RSS on the 10-entry sample manifest)")

    small, large = data["small"], data["large"]
    entries = large["entries"] / small["entries"]
    whole = median(large["whole"]) / median(small["whole"])
    in_process = large["stage_sum"] / small["stage_sum"]
    rows.append("")
    rows.append(f"growth small -> large: {entries:.2f}x the entries")
    rows.append(f"  whole process   {whole:.2f}x the time, {whole / entries:.3f} per unit of entries (<= 1.1)")
    rows.append(f"  stages summed   {in_process:.2f}x the time, {in_process / entries:.3f} per unit of entries (<= 1.1)")
    print("\n".join(rows))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_FOLDER")
    main(sys.argv[1])
