#!/usr/bin/env bash
# Times the five programs of two builds against each other, in interleaved runs, and prints
# one table: program, case, each build's median, their ratio and how far the ratio spreads
# from round to round (see bench/README.md).
#
# Usage: bench/programs.sh BASE NEW [--rounds N] [--cpus LIST] [--scratch DIR] [--keep]
#                          [--large MIB] [--small N] [--small-kib KIB]
#   BASE, NEW      Release build folders configured with -DMANIFEST_DUMP_BENCH=ON (NEW's
#                  generators make the inputs; both builds' programs run on the same ones)
#   --rounds N     rounds (default 15); each runs every case of both builds once
#   --cpus LIST    the CPUs every timed run is pinned to, as taskset -c takes them
#                  (default: the last 8 of this process's CPUs)
#   --scratch DIR  the inputs and what the runs write (default: a new temporary folder,
#                  removed at the end unless --keep; inputs already there are reused)
#   --large, --small, --small-kib  the depot folder, as bench/verify.sh takes them (default
#                  one file of 512 MiB and 2000 files of 256 KiB)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '6,18p' "$0" >&2; exit 1; }
[[ $# -ge 2 ]] || usage
base=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
shift 2
rounds=15 cpus= scratch= keep=0 large=512 small=2000 small_kib=256
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --large) large=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --small-kib) small_kib=$2; shift 2 ;;
    *) echo "bench/programs.sh: unknown argument $1" >&2; usage ;;
  esac
done
for build in "$base" "$new"; do
  for program in dump verify diff build update; do
    [[ -x "$build/manifest-$program" ]] || { echo "bench/programs.sh: no $build/manifest-$program" >&2; exit 1; }
  done
done
for tool in manifest_bench_generate manifest_bench_depot; do
  [[ -x "$new/bench/$tool" ]] || { echo "bench/programs.sh: no $new/bench/$tool (-DMANIFEST_DUMP_BENCH=ON)" >&2; exit 1; }
done
bash "$root/tools/install-missing.sh" python3 coreutils util-linux
if [[ -z "$cpus" ]]; then
  cpus=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0))[-8:]; print(",".join(map(str, c)))')
fi
if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-programs-bench.XXXXXX)
  [[ $keep -eq 1 ]] || trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch"

echo "== inputs ($scratch)" >&2
generate="$new/bench/manifest_bench_generate"
[[ -f "$scratch/hostile.manifest" ]] || "$generate" "$scratch" >&2
[[ -f "$scratch/large-flags.manifest" ]] || "$generate" "$scratch" pair >&2
[[ -f "$scratch/hostile-8.manifest" ]] || "$generate" "$scratch" hostile-8 >&2
# The depot of bench/verify.sh and its later version by bench/update_version.py, as
# bench/update.sh makes them, with manifests and a store of version 2 by NEW's manifest-build.
if [[ ! -f "$scratch/depot.done" ]]; then
  rm -rf "$scratch/v1" "$scratch/v2" "$scratch/store"
  "$new/bench/manifest_bench_depot" "$scratch/v1" "$scratch/depot.manifest" "$large" "$small" "$small_kib"
  cp -a "$scratch/v1" "$scratch/v2"
  python3 "$root/bench/update_version.py" "$scratch/v2" >&2
  "$new/manifest-build" --no-progress --time 0 "$scratch/v1" "$scratch/v1.manifest" >/dev/null
  "$new/manifest-build" --no-progress --time 0 --store "$scratch/store" "$scratch/v2" "$scratch/v2.manifest" >/dev/null
  touch "$scratch/depot.done"
fi

echo "== rounds (CPUs $cpus)" >&2
python3 - "$base" "$new" "$scratch" "$rounds" "$cpus" <<'PYTHON'
import filecmp, math, os, shutil, statistics, subprocess, sys, time
base, new, scratch, rounds, cpus = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
builds = {"base": base, "new": new}
s = lambda name: os.path.join(scratch, name)
v1, v2, store, m1, m2 = s("v1"), s("v2"), s("store"), s("v1.manifest"), s("v2.manifest")
empty, work = s("empty"), s("work")
os.makedirs(empty, exist_ok=True)
os.makedirs(s("dump"), exist_ok=True)
for name in ("small", "large", "hostile-8"):  # the dump writes its report beside the manifest
    if not os.path.exists(s(f"dump/{name}.manifest")):
        shutil.copy(s(f"{name}.manifest"), s(f"dump/{name}.manifest"))


def sync():
    subprocess.run(["sync", "-f", scratch], check=True)


def warm(folder):
    subprocess.run(f"find '{folder}' -type f -print0 | xargs -0 cat > /dev/null", shell=True, check=True)


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.unlink(path)


def fresh_v1():  # a copy of version 1 for the update to bring to version 2, warm
    remove(work)
    subprocess.run(["cp", "-a", v1, work], check=True)
    sync()
    warm(work)


def no_work():
    remove(work)
    sync()


def no_store():
    remove(s("out-store"))
    sync()


# program, case, the arguments, what must be the same in both builds' runs besides the exit
# status ("stdout" or a file written), what runs untimed before each run, NEW only, and
# arguments of NEW's before the others: manifest-build's chunks at zstd level 1, which the base
# wrote and NEW writes by default at 3.
def case(program, name, arguments, same=None, prepare=None, new_only=False, new_extra=()):
    return (program, name, prepare, arguments, same, new_only, list(new_extra))


level_1 = ["--level", "1"]
cases = [
    case("manifest-dump", "small", [s("dump/small.manifest")], s("dump/small.manifest.log")),
    case("manifest-dump", "large", [s("dump/large.manifest")], s("dump/large.manifest.log")),
    case("manifest-dump", "hostile-8", [s("dump/hostile-8.manifest")], s("dump/hostile-8.manifest.log")),
    case("manifest-verify", "depot v2", ["--no-progress", m2, v2], "stdout"),
    case("manifest-verify", "large, empty folder", ["--no-progress", s("large.manifest"), empty], "stdout"),
    case("manifest-diff", "large large2", [s("large.manifest"), s("large2.manifest")], "stdout"),
    case("manifest-diff", "large large-flags", [s("large.manifest"), s("large-flags.manifest")], "stdout"),
    case("manifest-build", "depot v2, fixed", ["--no-progress", "--time", "0", v2, s("out-fixed.manifest")],
         s("out-fixed.manifest"), new_extra=level_1),
    case("manifest-build", "depot v2, content, --store",
         ["--no-progress", "--time", "0", "--chunking", "content", "--store", s("out-store"), v2,
          s("out-content.manifest")], s("out-content.manifest"), no_store, new_extra=level_1),
    case("manifest-update", "v1 -> v2, --from, --store", ["--no-progress", "--from", m1, "--store", store, m2, work],
         prepare=fresh_v1),
    case("manifest-update", "into a missing folder", ["--no-progress", "--store", store, m2, work], prepare=no_work),
    case("manifest-update", "v2, nothing to do", ["--no-progress", "--store", store, m2, v2]),
]
if os.access(os.path.join(new, "manifest-store"), os.X_OK):
    cases.append(case("manifest-store", "check (NEW only)", ["check", store], "stdout", new_only=True))
for folder in (v1, v2):
    warm(folder)


def run(which, case, keep=False):
    program, _, prepare, arguments, same, new_only, new_extra = case
    if prepare:
        prepare()
    command = ["taskset", "-c", cpus, os.path.join(builds[which], program),
               *(new_extra if which == "new" else []), *arguments]
    with open(s("stdout"), "wb") as out:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
    sync()
    kept = None
    if keep and same:
        kept = s(f"kept-{which}")
        shutil.copy(s("stdout") if same == "stdout" else same, kept)
    return elapsed * 1000, usage.ru_maxrss / 1024, os.waitstatus_to_exitcode(status), kept


# A first run of each: the inputs in the page cache, and the results of both builds compared.
status, differs = {}, []
for case in cases:
    results = {which: run(which, case, keep=True) for which in (["new"] if case[5] else ["base", "new"])}
    status[case[:2]] = results["new"][2]
    if not case[5] and results["base"][2] != results["new"][2]:
        differs.append(f"{case[0]} {case[1]}: exit status {results['base'][2]} (base), {results['new'][2]} (new)")
    elif not case[5] and case[4] and not filecmp.cmp(results["base"][3], results["new"][3], shallow=False):
        differs.append(f"{case[0]} {case[1]}: {'stdout' if case[4] == 'stdout' else os.path.basename(case[4])} differs")

times = {(case[:2], which): [] for case in cases for which in builds}
rss = {(case[:2], which): [] for case in cases for which in builds}
load_before = os.getloadavg()[0]
started = time.monotonic()
for round_number in range(rounds):
    # Each case's two runs follow one another, the first build in turn; the cases turn too.
    turn = round_number % len(cases)
    for case in cases[turn:] + cases[:turn]:
        order = ["new"] if case[5] else (["base", "new"] if round_number % 2 == 0 else ["new", "base"])
        for which in order:
            elapsed, peak, code, _ = run(which, case)
            if code != status[case[:2]]:
                sys.exit(f"{case[0]} {case[1]} ({which}): exit status {code}, not {status[case[:2]]}")
            times[case[:2], which].append(elapsed)
            rss[case[:2], which].append(peak)
    print(f"round {round_number + 1} of {rounds} done ({time.monotonic() - started:.0f} s)", file=sys.stderr)
load_after = os.getloadavg()[0]


def quantile(values, q):
    values = sorted(values)
    at = (len(values) - 1) * q
    low = math.floor(at)
    return values[low] + (values[min(low + 1, len(values) - 1)] - values[low]) * (at - low)


def sign_test(slower, n):  # two-sided binomial probability of a split this uneven or more
    k = max(slower, n - slower)
    return min(1.0, 2 * sum(math.comb(n, i) for i in range(k, n + 1)) / 2 ** n)


print(f"{rounds} interleaved rounds, warm, CPUs {cpus} (taskset); load average {load_before:.1f} before, "
      f"{load_after:.1f} after")
print(f"base {base}\nnew  {new}")
print(f"{'program':16}{'case':30}{'base ms':>9}{'new ms':>9}{'ratio':>7}{'by round (p25-p75)':>22}"
      f"{'slower':>8}{'  RSS MB base/new':>18}")
for case in cases:
    key = case[:2]
    new_times = times[key, "new"]
    if case[5]:
        print(f"{case[0]:16}{case[1]:30}{'-':>9}{statistics.median(new_times):9.1f}"
              f"{'':>7}{'':>22}{'':>8} {'-':>8}/{statistics.median(rss[key, 'new']):<8.1f}")
        continue
    base_times = times[key, "base"]
    per_round = [n / b for n, b in zip(new_times, base_times)]
    slower = sum(r > 1 for r in per_round)
    mark = "~" if sign_test(slower, rounds) >= 0.01 else ("SLOWER" if slower > rounds / 2 else "faster")
    ratio = statistics.median(new_times) / statistics.median(base_times)
    print(f"{case[0]:16}{case[1]:30}{statistics.median(base_times):9.1f}{statistics.median(new_times):9.1f}"
          f"{ratio:7.3f}{statistics.median(per_round):8.3f} ({quantile(per_round, 0.25):.3f}-{quantile(per_round, 0.75):.3f})"
          f"{slower:>4}/{rounds:<3} {statistics.median(rss[key, 'base']):8.1f}/{statistics.median(rss[key, 'new']):<8.1f}"
          f" {mark}")
print("ratio: new median / base median; by round: the median and quartiles of the ratio of each round's two runs;"
      " slower: the rounds where new took longer (SLOWER or faster where a sign test puts the split"
      " below 1% chance)")
print("outputs of both builds: " + ("the same in every case" if not differs else "DIFFERENT: " + "; ".join(differs)))
PYTHON
