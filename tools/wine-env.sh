# Sourced by the Windows scripts: the Wine set-up that runs the cross-built programs.
#
#   wine_env ARCH       exports WINEPREFIX (a private 64-bit prefix for ARCH, made on first
#                       use), WINEDEBUG, WINEDLLOVERRIDES, and WINE_LOADER, the loader for
#                       ARCH's programs: /usr/lib/wine/wine64 (x64) or /usr/lib/wine/wine (x86)
#   wine_server_start   starts a persistent wineserver for the prefix, with Wine's services
#   wine_server_stop    ends that server and every Wine process of the prefix
#
# Call the loader rather than the `wine` wrapper, which now and then fails to hand a program
# over. Start the server before running programs whose output is read through a pipe (CTest,
# gtest_discover_tests): a Wine program that starts the server itself also starts Wine's
# services, which keep its output pipe open after it ends, and the reader waits for them.
# The prefixes live in the cache of tools/windows-libs.sh, one per architecture so that x86
# and x64 runs may overlap (two runs of one architecture may not: wine_server_stop ends both);
# 32-bit programs run in a 64-bit prefix, as on 64-bit Windows.

WINE_SERVER=/usr/lib/wine/wineserver

wine_env() {
  case "${1:-}" in
    x64) WINE_LOADER=/usr/lib/wine/wine64 ;;
    x86) WINE_LOADER=/usr/lib/wine/wine ;;
    *)
      echo "wine_env: the architecture is x86 or x64, not '${1:-}'" >&2
      return 1
      ;;
  esac
  if [[ ! -x "$WINE_LOADER" || ! -x /usr/lib/wine/wine64 ]]; then
    echo "wine_env: $WINE_LOADER or /usr/lib/wine/wine64 is missing (packages wine64, wine32:i386)" >&2
    return 1
  fi
  local cache=${MANIFEST_DUMP_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/manifest-dump/windows}
  export WINE_LOADER
  export WINEPREFIX=$cache/wine-$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install Mono or Gecko
  unset WINEARCH
  [[ -f "$WINEPREFIX/.manifest-dump-ready" ]] && return 0

  mkdir -p "$cache"
  local lock
  exec {lock}> "$WINEPREFIX.lock"
  flock "$lock"
  if [[ ! -f "$WINEPREFIX/.manifest-dump-ready" ]]; then
    echo "wine_env: making the Wine prefix $WINEPREFIX" >&2
    rm -rf "$WINEPREFIX"
    if ! /usr/lib/wine/wine64 wineboot -i < /dev/null > "$WINEPREFIX.log" 2>&1 ||
       ! "$WINE_SERVER" -w; then
      echo "wine_env: wineboot -i failed; its output is in $WINEPREFIX.log" >&2
      exec {lock}>&-
      return 1
    fi
    touch "$WINEPREFIX/.manifest-dump-ready"
  fi
  exec {lock}>&-
}

wine_server_start() {
  "$WINE_SERVER" -p < /dev/null > /dev/null 2>&1 || true  # -p: stay until wine_server_stop
  /usr/lib/wine/wine64 wineboot < /dev/null > /dev/null 2>&1
}

wine_server_stop() {
  "$WINE_SERVER" -k > /dev/null 2>&1 || true
}
