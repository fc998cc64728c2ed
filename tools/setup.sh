#!/usr/bin/env bash
# Installs the Debian packages that building and testing manifest-dump needs, and only
# those that are missing. Usage: tools/setup.sh [--test]  (--test adds the fuzzing
# toolchain, what building and trying the packages needs, xfsprogs for the tests of
# block clones, and nginx, openssl and python3 for the tests against web servers; tools/windows.sh installs the Windows cross toolchain and Wine itself)
set -euo pipefail

packages=(cmake g++ make pkg-config libprotobuf-dev protobuf-compiler libcrypto++-dev zlib1g-dev libgtest-dev
          libcli11-dev nlohmann-json3-dev libzstd-dev libcurl4-openssl-dev libnghttp2-dev)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(clang-14 libclang-rt-14-dev dpkg-dev unzip lintian xfsprogs nginx-light openssl python3)
fi

exec bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
