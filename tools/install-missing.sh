#!/usr/bin/env bash
# Installs those of the Debian packages named that are not installed yet, and nothing else.
# A name ending in :i386 first adds that architecture to dpkg when it is not there. Waits
# while another process holds the dpkg or apt lists lock. Uses sudo unless run as root.
#
#   tools/install-missing.sh PACKAGE...
set -euo pipefail

missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi

# apt-get that waits while another process holds the dpkg or apt lists lock.
apt_get() {
  local attempt errors
  errors=$(mktemp)
  for attempt in $(seq 1 60); do
    if DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@" \
         2> "$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return 0
    fi
    cat "$errors" >&2
    if ! grep -qiE 'could not get lock|unable to acquire|is another process using it' "$errors"; then
      rm -f "$errors"
      return 1
    fi
    echo "install-missing: apt is busy; waiting ($attempt)" >&2
    sleep 10
  done
  rm -f "$errors"
  return 1
}

echo "Installing: ${missing[*]}"
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
