#!/usr/bin/env bash
# Runs the tests of a tools/windows.sh build under Wine, with CTest, in the architecture's
# private Wine prefix and with a wineserver that lives as long as the run.
#
#   tools/windows-test.sh x86|x64 BUILD_DIR [CTEST_ARGUMENTS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "windows-test: $*" >&2
  exit 1
}

[[ $# -ge 2 ]] || fail "usage: tools/windows-test.sh x86|x64 BUILD_DIR [CTEST_ARGUMENTS...]"
arch=$1
build=$2
shift 2
cache_arch=$(sed -n 's/^MANIFEST_DUMP_WINDOWS_ARCH:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null) ||
  true
[[ -n "$cache_arch" ]] || fail "$build is not a build of tools/windows.sh"
[[ "$cache_arch" == "$arch" ]] || fail "$build holds another build (architecture '$cache_arch'), not $arch"

# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
wine_env "$arch"
wine_server_start
trap wine_server_stop EXIT
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
