#!/usr/bin/env bash
# Makes the release packages of a finished build and tries them as a user would.
#
#   tools/check-packages.sh deb BUILD_DIR        the Linux .deb: its control data and contents
#                                                (dpkg-deb), then the programs extracted from
#                                                it dump and verify the bundled sample
#   tools/check-packages.sh zip ARCH BUILD_DIR   the Windows ZIP of a tools/windows.sh build: its
#                                                contents, then its .exe files dump and verify
#                                                the sample under Wine
#
# The sample's report must come out as the reviewed copy in tests/data, so the build must use
# the repository's sample key (the default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

# The programs of the packages, in the order that sort gives their files.
PROGRAMS=(manifest-dump manifest-verify)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Dumps the sample with the program given and compares the report with the reviewed one.
dump_sample() {
  cp "$root/samples/sample.manifest" "$scratch/sample.manifest"
  (cd "$scratch" && "$@" sample.manifest) || fail "the packaged tool failed on the sample"
  cmp "$scratch/sample.manifest.log" "$root/tests/data/sample.manifest.log" ||
    fail "the packaged tool's report of the sample differs from tests/data/sample.manifest.log"
}

# Checks an empty folder against the sample with the manifest-verify given: every one of its
# 10 entries is missing.
verify_sample() {
  mkdir -p "$scratch/empty-depot"
  cp "$root/samples/sample.manifest" "$scratch/sample.manifest"
  local status=0
  (cd "$scratch" && "$@" --json sample.manifest empty-depot > verify.json) || status=$?
  [[ $status -eq 1 ]] || fail "the packaged manifest-verify ended with $status on an empty folder, not 1"
  grep -q '"entries":10,"intact":0' "$scratch/verify.json" ||
    fail "the packaged manifest-verify found other than 10 problems: $(cat "$scratch/verify.json")"
}

check_deb() {
  local build=$1
  (cd "$build" && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$build"/manifest-dump_*.deb)
  [[ "$(dpkg-deb -f "$deb" Package)" == manifest-dump ]] || fail "$deb: wrong package name"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libprotobuf32 libcrypto++8 zlib1g libstdc++6 libc6; do
    [[ "$depends" == *"$library "* || "$depends" == *"$library," || "$depends" == *"$library" ]] ||
      fail "$deb: Depends lacks $library: $depends"
  done
  local files
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
  local expected=""
  for program in "${PROGRAMS[@]}"; do expected+="./usr/bin/$program"$'\n'; done
  for program in "${PROGRAMS[@]}"; do expected+="./usr/share/man/man1/$program.1.gz"$'\n'; done
  [[ "$files"$'\n' == "$expected" ]] || fail "$deb: unexpected contents: $files"
  dpkg-deb -x "$deb" "$scratch/root"
  for program in "${PROGRAMS[@]}"; do
    zcat "$scratch/root/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH ${program^^} 1" ||
      fail "$deb: the manual page of $program does not read"
  done
  dump_sample "$scratch/root/usr/bin/manifest-dump"
  verify_sample "$scratch/root/usr/bin/manifest-verify"
  echo "check-packages: $(basename "$deb"): Depends: $depends; the extracted tools dump and verify the sample"
}

check_zip() {
  local arch=$1 build=$2
  # shellcheck source=tools/wine-env.sh
  source "$root/tools/wine-env.sh"
  wine_env "$arch"
  (cd "$build" && cpack -G ZIP >/dev/null)
  local zip
  zip=$(ls "$build"/manifest-dump-*-windows-"$arch".zip)
  local top
  top=$(basename "$zip" .zip)
  local files
  files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
  local expected="$top/README.md"
  for program in "${PROGRAMS[@]}"; do expected+=$'\n'"$top/$program.exe"$'\n'"$top/$program.txt"; done
  [[ "$files" == "$expected" ]] || fail "$zip: unexpected contents: $files"
  unzip -q "$zip" -d "$scratch"
  for program in "${PROGRAMS[@]}"; do
    grep -q "^NAME" "$scratch/$top/$program.txt" && grep -q "$program - " "$scratch/$top/$program.txt" ||
      fail "$zip: the manual's text of $program does not read"
  done
  dump_sample "$WINE_LOADER" "$scratch/$top/manifest-dump.exe"
  verify_sample "$WINE_LOADER" "$scratch/$top/manifest-verify.exe"
  echo "check-packages: $(basename "$zip"): the unpacked programs dump and verify the sample under Wine"
}

case "${1:-}" in
  deb) [[ $# -eq 2 ]] || fail "usage: tools/check-packages.sh deb BUILD_DIR"; check_deb "$2" ;;
  zip) [[ $# -eq 3 ]] || fail "usage: tools/check-packages.sh zip ARCH BUILD_DIR"; check_zip "$2" "$3" ;;
  *) fail "usage: tools/check-packages.sh deb BUILD_DIR | zip ARCH BUILD_DIR" ;;
esac
