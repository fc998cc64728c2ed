#!/usr/bin/env bash
# Cross-builds manifest-dump for Windows on Debian 12: a self-contained, statically linked
# console program, BUILD_DIR/manifest-dump.exe, linked against the library versions of the
# Linux build. Installs the Debian packages that are missing, builds the libraries once per
# architecture into a cache outside the checkout (tools/windows-libs.sh), then configures and
# builds the tool with cmake/windows-toolchain.cmake.
#
#   tools/windows.sh [--test] x86|x64 BUILD_DIR [CMAKE_ARGUMENTS...]
#
# x86 is i686-w64-mingw32, x64 is x86_64-w64-mingw32. CMAKE_ARGUMENTS go to the tool's
# configure (for example -DMANIFEST_PUBLIC_KEY=/path/key.der). --test then runs the tests
# under Wine (tools/windows-test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "windows: $*" >&2
  exit 1
}

run_tests=0
if [[ "${1:-}" == "--test" ]]; then
  run_tests=1
  shift
fi
[[ $# -ge 2 ]] || fail "usage: tools/windows.sh [--test] x86|x64 BUILD_DIR [CMAKE_ARGUMENTS...]"
arch=$1
build=$(realpath -m "$2")
shift 2
case "$arch" in
  x64) triplet=x86_64-w64-mingw32 compiler_package=g++-mingw-w64-x86-64-posix ;;
  x86) triplet=i686-w64-mingw32 compiler_package=g++-mingw-w64-i686-posix ;;
  *) fail "the architecture is x86 or x64, not '$arch'" ;;
esac

# A value of an earlier configure of BUILD_DIR. A build folder keeps its architecture.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
if [[ -f "$build/CMakeCache.txt" && "$(cached MANIFEST_DUMP_WINDOWS_ARCH)" != "$arch" ]]; then
  fail "$build holds another build (architecture '$(cached MANIFEST_DUMP_WINDOWS_ARCH)'), not $arch"
fi

# --- Debian packages -------------------------------------------------------------------------

# The cross compiler, Wine, and what building the libraries and the tool needs: cmake and
# ninja, the build machine's protoc (3.21.12, which writes the code for the Windows build too),
# dpkg-dev for apt-get source, make for Crypto++, GoogleTest's sources, the header-only CLI11
# and nlohmann-json, groff for the manuals' text. Wine's 64-bit loader makes the prefix; 32-bit programs need wine32 (of i386).
packages=(cmake ninja-build make pkg-config protobuf-compiler dpkg-dev libgtest-dev libcli11-dev
          nlohmann-json3-dev groff-base
          "$compiler_package" wine wine64)
if [[ "$arch" == x86 ]]; then
  packages+=(wine32:i386)
fi
bash "$root/tools/install-missing.sh" "${packages[@]}"

# --- Libraries, Wine, the tool ---------------------------------------------------------------

prefix=$(bash "$root/tools/windows-libs.sh" "$arch" | tail -n 1)

# The build runs the test program under Wine (gtest_discover_tests), so Wine is set up first.
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
wine_env "$arch"
wine_server_start
trap wine_server_stop EXIT

# When the libraries have moved (new versions or recipe), CMake looks them up afresh.
fresh=()
if [[ -f "$build/CMakeCache.txt" && "$(cached MANIFEST_DUMP_WINDOWS_PREFIX)" != "$prefix" ]]; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S "$root" -B "$build" \
  "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/windows-toolchain.cmake" \
  "-DMANIFEST_DUMP_WINDOWS_ARCH=$arch" \
  "-DMANIFEST_DUMP_WINDOWS_PREFIX=$prefix" \
  -DCMAKE_BUILD_TYPE=Release \
  "$@"
cmake --build "$build" -j "$(nproc)"

# Self-contained: the programs import only DLLs that every Windows has.
system_dlls=" kernel32.dll msvcrt.dll advapi32.dll bcrypt.dll user32.dll ntdll.dll ws2_32.dll "
system_dlls+=" shell32.dll ole32.dll psapi.dll "
# libcurl's Schannel TLS: the certificate stores and chains.
system_dlls+=" crypt32.dll "
# Every program the build lists (CMake's MANIFEST_PROGRAMS).
mapfile -t programs < "$build/programs.txt"
[[ ${#programs[@]} -gt 0 ]] || fail "$build/programs.txt lists no program"
for program in "${programs[@]}"; do
  exe=$build/$program.exe
  [[ -f "$exe" ]] || fail "the build left no $exe"
  while read -r dll; do
    lower=$(tr '[:upper:]' '[:lower:]' <<< "$dll")
    [[ "$system_dlls" == *" $lower "* || "$lower" == api-ms-win-* ]] ||
      fail "$exe imports $dll, which is not part of Windows: is some library linked dynamically?"
  done < <("$triplet-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "windows: built $exe"
done

wine_server_stop
trap - EXIT
if [[ $run_tests -eq 1 ]]; then
  bash "$root/tools/windows-test.sh" "$arch" "$build"
fi
