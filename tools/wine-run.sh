#!/usr/bin/env bash
# The emulator through which CTest and gtest_discover_tests run the Windows test programs:
#
#   tools/wine-run.sh LOADER PROGRAM [ARGUMENTS...]
#
# Runs PROGRAM, a GoogleTest program, with Wine's LOADER and passes on its output and exit
# status. Under a heavy parallel load, Wine now and then fails to start a program at all: the
# loader ends with an error status before the program has printed anything. A GoogleTest
# program always prints (its main prints a line before any test runs), so a failure with no
# output is a start that failed, not a test; that start is tried again, twice at most, with a
# line on standard error saying so. Any other outcome, passed or failed, is the program's own.
set -uo pipefail

loader=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

for attempt in 1 2 3; do
  "$loader" "$@" >"$out" 2>"$err"
  status=$?
  if [[ $status -eq 0 || -s "$out" || -s "$err" || $attempt -eq 3 ]]; then
    break
  fi
  echo "wine-run: $(basename "$1") ended with status $status before printing anything;" \
       "starting it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
