#!/usr/bin/env bash
# Makes the release packages of a finished build and tries them as a user would.
#
#   tools/check-packages.sh deb BUILD_DIR        the Linux .deb: lintian finds no error and no
#                                                warning, its control data and contents
#                                                (dpkg-deb), then the programs extracted from it
#                                                dump the bundled sample, check an empty folder
#                                                against it and compare it with itself
#   tools/check-packages.sh zip ARCH BUILD_DIR   the Windows ZIP of a tools/windows.sh build: its
#                                                contents, then its .exe files do the same under
#                                                Wine
#
# The sample's report must come out as the reviewed copy in tests/data, so the build must use
# the repository's sample key (the default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The programs of every package, each with its manual page: the build's list (CMake's
# MANIFEST_PROGRAMS).
programs=()
read_programs() {
  [[ -f "$1/programs.txt" ]] || fail "$1 has no programs.txt: configure it with CMake first"
  mapfile -t programs < "$1/programs.txt"
  [[ ${#programs[@]} -gt 0 ]] || fail "$1/programs.txt lists no program"
}

# What manifest-diff prints for the sample compared with itself, line ends aside.
sample_diff=$'10 entries in OLD, 10 in NEW: 0 added, 0 removed, 0 changed, 10 unchanged
update: 0 chunks to fetch, 0 bytes (0 B), 0 bytes (0 B) compressed; 6 chunks reused'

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

# Compares the sample with itself with the manifest-diff given (and the loader before it).
# The output goes to a file, not a pipe, which Wine's services could keep open.
diff_sample() {
  cp "$root/samples/sample.manifest" "$scratch/sample.manifest"
  local out status=0
  (cd "$scratch" && "$@" sample.manifest sample.manifest > diff.out) || status=$?
  [[ $status -eq 0 ]] || fail "the packaged manifest-diff exited with $status on the sample"
  out=$(tr -d '\r' < "$scratch/diff.out")
  [[ "$out" == "$sample_diff" ]] || fail "the packaged manifest-diff printed for the sample: $out"
}

# Builds a manifest of a small folder with the manifest-build given (the last argument is
# the manifest-verify to check it with), into a store too, and checks the folder against it.
build_sample() {
  local verify=${*: -1}
  local build=("${@:1:$#-1}")
  mkdir -p "$scratch/built/bin"
  printf 'manifest-build\n' > "$scratch/built/bin/readme.txt"
  head -c 3000000 /dev/zero > "$scratch/built/data.bin"
  (cd "$scratch" && "${build[@]}" --store store --time 0 built built.manifest > build.out) ||
    fail "the packaged manifest-build failed on a small folder"
  grep -q '^3 entries (2 files, 1 folder, 0 links)' "$scratch/build.out" ||
    fail "the packaged manifest-build printed: $(cat "$scratch/build.out")"
  [[ -n "$(find "$scratch/store" -type f)" ]] || fail "the packaged manifest-build wrote no chunk into the store"
  local verifier=("${build[@]}")
  verifier[${#verifier[@]}-1]=$verify
  (cd "$scratch" && "${verifier[@]}" built.manifest built > verify.out) ||
    fail "the packaged manifest-verify finds the built manifest other than intact: $(cat "$scratch/verify.out")"
}

# Plans an update of a missing folder to the sample with the manifest-update given: with no
# store, every file's chunks are to be fetched, and nothing is made.
update_sample() {
  cp "$root/samples/sample.manifest" "$scratch/sample.manifest"
  local status=0
  (cd "$scratch" && "$@" --dry-run --json sample.manifest no-depot > update.json) || status=$?
  [[ $status -eq 1 ]] || fail "the packaged manifest-update ended with $status on the sample's plan, not 1"
  grep -q '"entries":{"total":10,' "$scratch/update.json" ||
    fail "the packaged manifest-update planned other than 10 entries: $(cat "$scratch/update.json")"
  [[ ! -e "$scratch/no-depot" ]] || fail "the packaged manifest-update made the folder in a dry run"
}

check_deb() {
  local build=$1
  read_programs "$build"
  (cd "$build" && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$build"/manifest-dump_*.deb)
  command -v lintian >/dev/null || fail "lintian is missing: tools/setup.sh --test installs it"
  # Every error and warning fails; lintian says why on its standard output.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "$deb: lintian found errors or warnings"
  [[ "$(dpkg-deb -f "$deb" Package)" == manifest-dump ]] || fail "$deb: wrong package name"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libprotobuf32 libcrypto++8 zlib1g libzstd1 libstdc++6 libc6; do
    [[ "$depends" == *"$library "* || "$depends" == *"$library," || "$depends" == *"$library" ]] ||
      fail "$deb: Depends lacks $library: $depends"
  done
  local files expected=() program
  for program in "${programs[@]}"; do
    expected+=("./usr/bin/$program" "./usr/share/man/man1/$program.1.gz")
  done
  expected+=(./usr/share/doc/manifest-dump/changelog.gz ./usr/share/doc/manifest-dump/copyright)
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | LC_ALL=C sort)
  [[ "$files" == "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" ]] ||
    fail "$deb: unexpected contents: $files"
  dpkg-deb -x "$deb" "$scratch/root"
  for program in "${programs[@]}"; do
    zcat "$scratch/root/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH ${program^^} 1" ||
      fail "$deb: the manual page of $program does not read"
  done
  dump_sample "$scratch/root/usr/bin/manifest-dump"
  verify_sample "$scratch/root/usr/bin/manifest-verify"
  diff_sample "$scratch/root/usr/bin/manifest-diff"
  build_sample "$scratch/root/usr/bin/manifest-build" "$scratch/root/usr/bin/manifest-verify"
  update_sample "$scratch/root/usr/bin/manifest-update"
  echo "check-packages: $(basename "$deb"): lintian is content; Depends: $depends; the extracted programs" \
       "dump the sample, verify an empty folder against it, compare it with itself, build and verify a" \
       "small folder, and plan an update to the sample"
}

check_zip() {
  local arch=$1 build=$2
  read_programs "$build"
  # shellcheck source=tools/wine-env.sh
  source "$root/tools/wine-env.sh"
  wine_env "$arch"
  (cd "$build" && cpack -G ZIP >/dev/null)
  local zip
  zip=$(ls "$build"/manifest-dump-*-windows-"$arch".zip)
  local top
  top=$(basename "$zip" .zip)
  local files expected=("$top/README.md") program
  for program in "${programs[@]}"; do
    expected+=("$top/$program.exe" "$top/$program.txt")
  done
  files=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
  [[ "$files" == "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" ]] ||
    fail "$zip: unexpected contents: $files"
  unzip -q "$zip" -d "$scratch"
  for program in "${programs[@]}"; do
    grep -q "^NAME" "$scratch/$top/$program.txt" && grep -q "$program - " "$scratch/$top/$program.txt" ||
      fail "$zip: the manual's text of $program does not read"
  done
  dump_sample "$WINE_LOADER" "$scratch/$top/manifest-dump.exe"
  verify_sample "$WINE_LOADER" "$scratch/$top/manifest-verify.exe"
  diff_sample "$WINE_LOADER" "$scratch/$top/manifest-diff.exe"
  build_sample "$WINE_LOADER" "$scratch/$top/manifest-build.exe" "$scratch/$top/manifest-verify.exe"
  update_sample "$WINE_LOADER" "$scratch/$top/manifest-update.exe"
  echo "check-packages: $(basename "$zip"): the unpacked .exe files dump the sample, verify an empty" \
       "folder against it, compare it with itself, build and verify a small folder, and plan an update" \
       "to the sample under Wine"
}

case "${1:-}" in
  deb) [[ $# -eq 2 ]] || fail "usage: tools/check-packages.sh deb BUILD_DIR"; check_deb "$2" ;;
  zip) [[ $# -eq 3 ]] || fail "usage: tools/check-packages.sh zip ARCH BUILD_DIR"; check_zip "$2" "$3" ;;
  *) fail "usage: tools/check-packages.sh deb BUILD_DIR | zip ARCH BUILD_DIR" ;;
esac
