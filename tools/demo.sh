#!/usr/bin/env bash
# Installs what is missing, builds every program and its manual page into build/ (all that
# `cmake --install build` puts in place), dumps the bundled sample manifest and shows the
# report.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target programs

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp samples/sample.manifest "$scratch/"
build/manifest-dump "$scratch/sample.manifest"
tr -d '\r' < "$scratch/sample.manifest.log"
