#!/usr/bin/env bash
# Installs the Debian packages that building and testing manifest-dump needs, and only
# those that are missing. Usage: tools/setup.sh [--test]  (--test adds the fuzzing toolchain
# and what building and trying the packages needs; tools/windows.sh installs the Windows
# cross toolchain and Wine itself)
set -euo pipefail

packages=(cmake g++ make pkg-config libprotobuf-dev protobuf-compiler libcrypto++-dev zlib1g-dev libgtest-dev)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(clang-14 libclang-rt-14-dev dpkg-dev unzip)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
