#!/usr/bin/env python3
"""What an update costs with chunks cut by content against fixed pieces, on consecutive
releases of real programs: large npm packages, fetched with `npm pack` into a cache folder
outside the tree (fetched once, then reused), unpacked, built into manifests by
manifest-build with --chunking content (the default size), --chunking content at 1 MiB and
--chunking fixed at 1 MiB, and compared by manifest-diff. The figure is the bytes that
manifest-diff says the update fetches (`chunks.fetch_bytes`, uncompressed; the compressed
figure is shown too), set against the bytes of the files the release added or changed.
bench/build.sh calls it; it writes a table and a plot.

Usage: bench/build_updates.py --build-exe EXE --diff-exe EXE --cache DIR --scratch DIR
                              --out DIR [--plot PNG]
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tarfile
from pathlib import Path

# Two pairs of consecutive releases of each package (adjacent in the list of its stable
# releases).
PAIRS = [
    ("typescript", "5.8.2", "5.8.3"),
    ("typescript", "5.9.2", "5.9.3"),
    ("@babel/standalone", "8.0.8", "8.0.9"),
    ("@babel/standalone", "8.0.9", "8.0.10"),
    ("pdfjs-dist", "5.4.449", "5.4.530"),
    ("pdfjs-dist", "5.4.530", "5.4.624"),
    ("monaco-editor", "0.52.0", "0.52.2"),
    ("monaco-editor", "0.55.0", "0.55.1"),
    ("echarts", "5.4.2", "5.4.3"),
    ("echarts", "5.5.0", "5.5.1"),
]

# name, manifest-build options
CHUNKINGS = [
    ("fixed 1 MiB", ["--chunking", "fixed", "--chunk-size", "1M"]),
    ("content 64 KiB", ["--chunking", "content"]),
    ("content 1 MiB", ["--chunking", "content", "--chunk-size", "1M"]),
]
BASELINE, CANDIDATE = "fixed 1 MiB", "content 64 KiB"
BUILD_TIME = "1767225600"


def slug(package, version):
    return f"{package.lstrip('@').replace('/', '-')}-{version}"


def fetch(package, version, cache):
    """The release's tarball from the cache folder, fetched by `npm pack` when missing."""
    tarball = cache / f"{slug(package, version)}.tgz"
    if not tarball.exists():
        print(f"  npm pack {package}@{version}", file=sys.stderr, flush=True)
        partial = cache / "partial"
        partial.mkdir(parents=True, exist_ok=True)
        packed = subprocess.run(["npm", "pack", f"{package}@{version}", "--json", "--silent",
                                 "--pack-destination", str(partial)],
                                check=True, capture_output=True, text=True, cwd=partial)
        name = json.loads(packed.stdout)[0]["filename"]
        (partial / name).rename(tarball)
    return tarball


def unpack(tarball, into):
    """The release's files: the tarball's package/ folder, unpacked once."""
    folder = into / tarball.stem
    if not (folder / "package").is_dir():
        partial = into / (tarball.stem + ".partial")
        subprocess.run(["rm", "-rf", str(partial)], check=True)
        partial.mkdir(parents=True)
        with tarfile.open(tarball) as archive:
            archive.extractall(partial, filter="data")
        subprocess.run(["rm", "-rf", str(folder)], check=True)
        partial.rename(folder)
    return folder / "package"


def file_digests(folder):
    digests = {}
    for path in folder.rglob("*"):
        if path.is_file() and not path.is_symlink():
            digests[path.relative_to(folder).as_posix()] = (path.stat().st_size,
                                                           hashlib.sha1(path.read_bytes()).digest())
    return digests


def build(exe, folder, manifest, options):
    subprocess.run([exe, "--no-progress", "--time", BUILD_TIME, *options, str(folder), str(manifest)],
                   check=True, stdout=subprocess.DEVNULL)
    return manifest


def diff(exe, old, new):
    result = subprocess.run([exe, "--json", str(old), str(new)], capture_output=True, text=True)
    if result.returncode not in (0, 1):
        sys.exit(f"manifest-diff {old} {new}: exit status {result.returncode}: {result.stderr}")
    return json.loads(result.stdout)["chunks"]


def measure(args):
    cache, scratch = Path(args.cache), Path(args.scratch)
    releases = scratch / "releases"
    manifests = scratch / "manifests"
    releases.mkdir(parents=True, exist_ok=True)
    manifests.mkdir(parents=True, exist_ok=True)
    rows = []
    for package, old_version, new_version in PAIRS:
        folders = {}
        for version in (old_version, new_version):
            folders[version] = unpack(fetch(package, version, cache), releases)
        old_files, new_files = file_digests(folders[old_version]), file_digests(folders[new_version])
        changed = [name for name, entry in new_files.items() if old_files.get(name) != entry]
        row = {
            "pair": f"{package} {old_version} -> {new_version}",
            "files": len(new_files),
            "new_bytes": sum(size for size, _ in new_files.values()),
            "changed_files": len(changed),
            "changed_bytes": sum(new_files[name][0] for name in changed),
        }
        for name, options in CHUNKINGS:
            built = {}
            for version in (old_version, new_version):
                key = hashlib.sha1(" ".join(options).encode()).hexdigest()[:8]
                built[version] = build(args.build_exe, folders[version],
                                       manifests / f"{slug(package, version)}.{key}.manifest", options)
            chunks = diff(args.diff_exe, built[old_version], built[new_version])
            row[name] = {"bytes": chunks["fetch_bytes"], "compressed": chunks["fetch_bytes_compressed"],
                         "chunks": chunks["fetch"]}
        rows.append(row)
        print(f"  {row['pair']}: done", file=sys.stderr, flush=True)
    return rows


def mb(value):
    return value / 1e6


def report(args, rows):
    names = [name for name, _ in CHUNKINGS]
    lines = ["Update fetch (manifest-diff's chunks.fetch_bytes, uncompressed), MB, and as % of the"
             " bytes of the files added or changed",
             f"{'pair':40} {'files':>6} {'new MB':>8} {'changed':>8}" +
             "".join(f" {name:>20}" for name in names) + f" {'content/fixed':>14}"]
    total = {"new_bytes": 0, "changed_bytes": 0, "files": 0}
    total.update({name: {"bytes": 0, "compressed": 0} for name in names})
    for row in rows:
        cells = "".join(f" {mb(row[name]['bytes']):10.2f} ({100 * row[name]['bytes'] / max(row['changed_bytes'], 1):5.1f}%)"
                        for name in names)
        ratio = row[CANDIDATE]["bytes"] / max(row[BASELINE]["bytes"], 1)
        lines.append(f"{row['pair']:40} {row['files']:6} {mb(row['new_bytes']):8.2f} "
                     f"{mb(row['changed_bytes']):8.2f}{cells} {ratio:14.3f}")
        for key in ("new_bytes", "changed_bytes", "files"):
            total[key] += row[key]
        for name in names:
            for key in ("bytes", "compressed"):
                total[name][key] += row[name][key]
    cells = "".join(f" {mb(total[name]['bytes']):10.2f} ({100 * total[name]['bytes'] / total['changed_bytes']:5.1f}%)"
                    for name in names)
    ratio = total[CANDIDATE]["bytes"] / total[BASELINE]["bytes"]
    lines.append(f"{'all ' + str(len(rows)) + ' pairs':40} {total['files']:6} {mb(total['new_bytes']):8.2f} "
                 f"{mb(total['changed_bytes']):8.2f}{cells} {ratio:14.3f}")
    compressed_ratio = total[CANDIDATE]["compressed"] / total[BASELINE]["compressed"]
    per_pair = statistics.median(row[CANDIDATE]["bytes"] / max(row[BASELINE]["bytes"], 1) for row in rows)
    lines.append(f"content (64 KiB) / fixed (1 MiB) over the pairs: {ratio:.3f} (goal <= 0.6); "
                 f"median of the pairs {per_pair:.3f}; compressed bytes {compressed_ratio:.3f}")
    lines.append("compressed fetch, MB: " + ", ".join(f"{name} {mb(total[name]['compressed']):.2f}"
                                                     for name in names))
    text = "\n".join(lines)
    out = Path(args.out)
    (out / "updates.txt").write_text(text + "\n")
    (out / "updates.json").write_text(json.dumps(rows, indent=1) + "\n")
    print(text)
    if args.plot:
        plot(args, rows, names)


def plot(args, rows, names):
    out = Path(args.out)
    with open(out / "updates.dat", "w") as f:
        f.write("# pair " + " ".join(n.replace(" ", "_") for n in names) + "\n")
        for row in rows:
            label = row["pair"].replace("@babel/", "").replace(" -> ", "-")
            f.write(f'"{label}" ' + " ".join(f"{100 * row[n]['bytes'] / max(row['changed_bytes'], 1):.2f}"
                                             for n in names) + "\n")
    colors = ["#999999", "#1f77b4", "#ff7f0e"]
    series = ", \\\n     ".join(
        f'"{out / "updates.dat"}" using {i + 2}{":xtic(1)" if i == 0 else ""} title "{n}" lc rgb "{colors[i]}"'
        for i, n in enumerate(names))
    script = f"""
set terminal pngcairo size 1000,560 font ",11"
set output "{args.plot}"
set title "manifest-build: what an update fetches, as % of the bytes of the files it added or changed"
set ylabel "% of the changed files' bytes"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border -1
set boxwidth 0.9
set xtics rotate by -35 scale 0 font ",9"
set yrange [0:125]
set key top left horizontal
set grid ytics
plot {series}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"plot: {args.plot}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-exe", required=True)
    parser.add_argument("--diff-exe", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--plot")
    parser.add_argument("--fetch-only", action="store_true")
    args = parser.parse_args()
    if args.fetch_only:
        for package, old_version, new_version in PAIRS:
            for version in (old_version, new_version):
                fetch(package, version, Path(args.cache))
        return
    Path(args.out).mkdir(parents=True, exist_ok=True)
    report(args, measure(args))


if __name__ == "__main__":
    main()
