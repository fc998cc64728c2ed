#!/usr/bin/env bash
# Times manifest-update from a depot served over HTTP on loopback against the same update
# from the store folder, and against a server that holds every response 50 ms:
#
#   bench/http.sh [--large MIB] [--small N] [--small-kib KIB] [--runs N] [--build DIR] [--scratch DIR] [--keep]
#
# The depot is bench/make_depot.cc's (defaults: one file of 2048 MiB, 4000 files of 256 KiB),
# built by manifest-build with 1 MiB pieces into a store; nginx serves the store and the
# manifest at a free port on 127.0.0.1. Each round installs into an empty folder, once from
# the store folder and once from http://127.0.0.1:PORT/store (16 connections), the page
# cache warm for both; the table gives the medians and the peak RSS. The latency part: a
# file of 2000 chunks of 64 KiB, served by tests/tools/fault_server.py in its "lag" mode
# (each response held 50 ms), installed with 16 connections, against the ideal
# 2000 / 16 x 50 ms. Where casync is installed (Debian's), the same install by `casync extract`
# from its own store of the same folder, served by the same nginx.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

large=2048 small=4000 small_kib=256 runs=5
build=/tmp/manifest-http-bench-build
scratch= keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --large) large=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --small-kib) small_kib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "bench/http.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
bash "$root/tools/install-missing.sh" python3 nginx-light time casync
if [[ -z "$scratch" ]]; then
  scratch=$(mktemp -d /tmp/manifest-http-bench.XXXXXX)
fi
mkdir -p "$scratch" && chmod 755 "$scratch"
cleanup() {
  [[ -f "$scratch/nginx.pid" ]] && nginx -p "$scratch" -e "$scratch/error.log" -c "$scratch/nginx.conf" -s stop 2>/dev/null || true
  rm -f "$scratch/fault/port"
  [[ $keep -eq 1 ]] || rm -rf "$scratch"
}
trap cleanup EXIT

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMANIFEST_DUMP_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target manifest-update manifest-build manifest_bench_depot >/dev/null

echo "== depot ($scratch)" >&2
mkdir -p "$scratch/www" "$scratch/tmp" "$scratch/fault"
if [[ ! -f "$scratch/www/depot.manifest" ]]; then
  "$build/bench/manifest_bench_depot" "$scratch/depot" "$scratch/generated.manifest" "$large" "$small" "$small_kib"
  "$build/manifest-build" --no-progress --time 0 --chunk-size 1M --store "$scratch/www/store" "$scratch/depot" \
    "$scratch/www/depot.manifest" >&2
  mkdir -p "$scratch/far"
  head -c $((2000 * 65536)) /dev/urandom > "$scratch/far/chunks.bin"
  "$build/manifest-build" --no-progress --time 0 --chunk-size 64K --store "$scratch/www/farstore" "$scratch/far" \
    "$scratch/www/far.manifest" >&2
fi
if [[ ! -f "$scratch/www/depot.caidx" ]]; then
  casync make --store="$scratch/www/castore" "$scratch/www/depot.caidx" "$scratch/depot" >&2
fi

user=""; [[ $(id -u) -eq 0 ]] && user="user root;"
for attempt in $(seq 20); do
  port=$((20000 + RANDOM % 30000))
  cat > "$scratch/nginx.conf" <<CONF
$user
worker_processes 4;
pid $scratch/nginx.pid;
error_log $scratch/error.log;
events { worker_connections 1024; }
http {
  client_body_temp_path $scratch/tmp; proxy_temp_path $scratch/tmp; fastcgi_temp_path $scratch/tmp;
  uwsgi_temp_path $scratch/tmp; scgi_temp_path $scratch/tmp;
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $scratch/www; }
}
CONF
  if nginx -p "$scratch" -e "$scratch/error.log" -c "$scratch/nginx.conf" 2>/dev/null; then break; fi
  port=
done
[[ -n "$port" ]] || { echo "bench/http.sh: nginx did not start" >&2; exit 1; }
python3 "$root/tests/tools/fault_server.py" "$scratch/www" "$scratch/fault" </dev/null >/dev/null 2>&1 &
for i in $(seq 100); do [[ -f "$scratch/fault/port" ]] && break; sleep 0.05; done
far_port=$(cat "$scratch/fault/port")

# One timed install: seconds and peak RSS in KiB on one line.
install() {
  rm -rf "$scratch/folder"
  /usr/bin/time -f "%e %M" -o "$scratch/time.txt" "$build/manifest-update" --no-progress "$@" "$scratch/folder" >/dev/null
  cat "$scratch/time.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > "$scratch/folder.times"; : > "$scratch/http.times"; : > "$scratch/far.times"; : > "$scratch/casync.times"
for round in $(seq "$runs"); do
  echo "== round $round" >&2
  install --store "$scratch/www/store" "$scratch/www/depot.manifest" >> "$scratch/folder.times"
  install --store "http://127.0.0.1:$port/store" "http://127.0.0.1:$port/depot.manifest" >> "$scratch/http.times"
  install --connections 16 --store "http://127.0.0.1:$far_port/lag/farstore" "$scratch/www/far.manifest" \
    >> "$scratch/far.times"
  rm -rf "$scratch/cfolder"
  /usr/bin/time -f "%e %M" -o "$scratch/time.txt" casync extract --store="http://127.0.0.1:$port/castore" \
    "http://127.0.0.1:$port/depot.caidx" "$scratch/cfolder" >/dev/null 2>&1
  cat "$scratch/time.txt" >> "$scratch/casync.times"
  rm -rf "$scratch/cfolder"
done
folder_s=$(cut -d' ' -f1 "$scratch/folder.times" | median)
http_s=$(cut -d' ' -f1 "$scratch/http.times" | median)
far_s=$(cut -d' ' -f1 "$scratch/far.times" | median)
casync_s=$(cut -d' ' -f1 "$scratch/casync.times" | median)
casync_kib=$(cut -d' ' -f2 "$scratch/casync.times" | sort -n | tail -1)
folder_kib=$(cut -d' ' -f2 "$scratch/folder.times" | sort -n | tail -1)
http_kib=$(cut -d' ' -f2 "$scratch/http.times" | sort -n | tail -1)
far_kib=$(cut -d' ' -f2 "$scratch/far.times" | sort -n | tail -1)
bytes=$(du -sb "$scratch/depot" | cut -f1)
printf '%-52s %8s %12s\n' "install ($((bytes >> 20)) MiB, $runs rounds, medians)" "seconds" "peak RSS MiB"
printf '%-52s %8.3f %12.1f\n' "from the store folder" "$folder_s" "$(echo "$folder_kib / 1024" | bc -l)"
printf '%-52s %8.3f %12.1f\n' "from nginx over loopback (HTTP/1.1, 16 connections)" "$http_s" "$(echo "$http_kib / 1024" | bc -l)"
printf '%-52s %8.3f %12.1f\n' "casync extract from nginx (its own store)" "$casync_s" "$(echo "$casync_kib / 1024" | bc -l)"
printf '%-52s %8.3f %12.1f\n' "2000 x 64 KiB, each response held 50 ms" "$far_s" "$(echo "$far_kib / 1024" | bc -l)"
printf 'nginx / folder: %.2fx (goal <= 1.3)\n' "$(echo "$http_s / $folder_s" | bc -l)"
printf 'nginx / casync extract: %.2fx (goal <= 0.5)\n' "$(echo "$http_s / $casync_s" | bc -l)"
printf 'held 50 ms / ideal 6.25 s: %.2fx (goal <= 1.25)\n' "$(echo "$far_s / 6.25" | bc -l)"
