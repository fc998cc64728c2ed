#!/usr/bin/env bash
# Cross-builds the static Windows libraries that manifest-dump and its tests link, from Debian's
# own source packages of the versions the Linux build uses, into a cache outside the checkout.
# Prints the folder of the libraries (include/, lib/) on its last line of standard output.
#
#   tools/windows-libs.sh x86|x64
#
# The cache is $MANIFEST_DUMP_WINDOWS_CACHE, by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/manifest-dump/windows:
#   sources/                 the unpacked source packages, shared by both architectures
#   apt/                     a private apt configuration with source entries derived from the
#                            machine's own, so that the system's sources stay as they are
#   ARCH-VERSIONS-RECIPE/    the libraries, with versions.txt and the build logs; reused while
#                            .complete is there, else made anew
# RECIPE is a digest of this script, the toolchain file and the compiler, so that a change to
# any of them builds the libraries again. Needs the packages that tools/windows.sh installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The upstream versions of the Linux build (Debian 12's libprotobuf-dev, libcrypto++-dev and
# zlib1g-dev, and libzstd-dev for manifest-build's chunk frames; libcurl4-openssl-dev and
# libnghttp2-dev for URLs). A source package of another upstream version is an error, not a fallback.
declare -A PINNED=([protobuf]=3.21.12 [libcrypto++]=8.7.0 [zlib]=1.2.13 [libzstd]=1.5.4
                   [curl]=7.88.1 [nghttp2]=1.52.0)

# The Crypto++ objects that the tool, its tests and the benchmark link: the libcrypto++.a(...)
# members in the linker map (-Wl,--print-map) of a Linux build against Debian's libcrypto++.a.
# They are a fifth of the library's objects and save three quarters of its build time. A link
# that reports an undefined CryptoPP symbol needs the source file that defines it added here.
CRYPTOPP_OBJECTS="algparam allocate asn basecode cpu cryptlib dll ec2n ecp filters fips140 gf2n
  gf2n_simd gfpcrypt hex hmac hrtimer integer iterhash misc modes mqueue nbtheory oaep osrng
  pkcspad pubkey queue randpool rdtables rijndael rijndael_simd rng rsa sha sha_simd sse_simd"

# The same optimisation as Debian's Linux packages. _WIN32_WINNT is MinGW-w64's own default:
# Crypto++ would otherwise pick Windows XP, and its headers must see what the programs see.
OPT_FLAGS="-O2 -DNDEBUG"
CRYPTOPP_FLAGS="-DNDEBUG -D_WIN32_WINNT=0x0A00 -O2 -g0"

say() { echo "windows-libs: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

arch=${1:-}
case "$arch" in
  x64) triplet=x86_64-w64-mingw32 compiler_package=g++-mingw-w64-x86-64-posix ;;
  x86) triplet=i686-w64-mingw32 compiler_package=g++-mingw-w64-i686-posix ;;
  *) fail "usage: tools/windows-libs.sh x86|x64" ;;
esac
cache=${MANIFEST_DUMP_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/manifest-dump/windows}
jobs=$(nproc)
mkdir -p "$cache/sources"

# --- Source packages -------------------------------------------------------------------------

apt_options=()
apt_as_root=()
if [[ $(id -u) -eq 0 ]]; then
  # apt would drop to the _apt user for downloads, who cannot write into a home folder.
  apt_as_root=(-o APT::Sandbox::User=root)
fi

# Writes the private apt configuration: every `deb` entry of the machine's sources as `deb-src`.
make_apt_config() {
  local apt=$cache/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  : > "$apt/sources.list"
  rm -f "$apt/sources.list.d/"*
  local file found=0
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$file" > "$apt/sources.list.d/$(basename "$file")"
    found=1
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$file" >> "$apt/sources.list"
    found=1
  done
  [[ $found -eq 1 ]] || fail "no apt sources in /etc/apt to derive source entries from"
  apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list"
               -o "Dir::Etc::SourceParts=$apt/sources.list.d"
               -o "Dir::State::Lists=$apt/lists"
               -o "Dir::Cache=$apt/cache"
               "${apt_as_root[@]}")
  say "reading the source package lists"
  if ! apt-get -q "${apt_options[@]}" update > "$apt/update.log" 2>&1; then
    compgen -G "$apt/lists/*Sources*" > /dev/null ||
      fail "apt-get update of the source lists failed: $(grep -E '^(E|W):' "$apt/update.log" | head -n 3)"
    say "WARNING: apt-get update of the source lists failed; using the lists of an earlier run"
  fi
}

# The upstream part of a Debian version: without epoch and Debian revision.
upstream_of() {
  local version=${1#*:}
  echo "${version%-*}"
}

# The Linux build's package of each source package.
declare -A LINUX_PACKAGE=([protobuf]=libprotobuf-dev [libcrypto++]=libcrypto++-dev [zlib]=zlib1g-dev
                          [libzstd]=libzstd-dev [curl]=libcurl4-openssl-dev [nghttp2]=libnghttp2-dev)

# Versions of source package $1 whose upstream version is the pinned one: the Linux build's
# own first when it is installed, then the others newest first.
matching_versions() {
  local package=$1 pin=${PINNED[$1]} version upstream linux
  local -a matches=()
  while read -r version; do
    upstream=$(upstream_of "$version")
    if [[ "$upstream" == "$pin" || "$upstream" == "$pin".* || "$upstream" == "$pin"+* ||
          "$upstream" == "$pin"~* ]]; then
      matches+=("$version")
    fi
  done < <(apt-cache "${apt_options[@]}" showsrc --only-source "$package" 2>/dev/null |
           sed -n 's/^Version: //p' | sort -u)
  linux=$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}' "${LINUX_PACKAGE[$package]}" \
            2>/dev/null | sed -n 's/^ii  *//p')
  local i j
  for ((i = 0; i < ${#matches[@]}; i++)); do
    for ((j = i + 1; j < ${#matches[@]}; j++)); do
      if [[ "${matches[j]}" == "$linux" ]] ||
         { [[ "${matches[i]}" != "$linux" ]] &&
           dpkg --compare-versions "${matches[j]}" gt "${matches[i]}"; }; then
        local swap=${matches[i]}
        matches[i]=${matches[j]}
        matches[j]=$swap
      fi
    done
  done
  printf '%s\n' "${matches[@]}"
}

# Sets SOURCE_DIR and SOURCE_VERSION for package $1: the first of matching_versions that the
# archive delivers, unpacked (with Debian's patches) under sources/ once.
fetch_source() {
  local package=$1 version dir work
  local -a versions
  mapfile -t versions < <(matching_versions "$package")
  if [[ ${#versions[@]} -eq 0 || -z "${versions[0]}" ]]; then
    local offered
    offered=$(apt-cache "${apt_options[@]}" showsrc --only-source "$package" 2>/dev/null |
              sed -n 's/^Version: //p' | sort -u | tr '\n' ' ')
    fail "no source package $package of upstream version ${PINNED[$package]} (the Linux build's);" \
         "the archive offers: ${offered:-nothing}"
  fi
  for version in "${versions[@]}"; do
    dir=$cache/sources/${package}_${version#*:}
    if [[ ! -f "$dir/.complete" ]]; then
      rm -rf "$dir" "$dir.part"
      work=$dir.part
      mkdir -p "$work"
      say "fetching source package $package $version"
      if ! (cd "$work" && apt-get -q "${apt_options[@]}" source "$package=$version" > fetch.log 2>&1); then
        say "the archive does not deliver $package $version: $(grep -m 1 '^E:' "$work/fetch.log")"
        rm -rf "$work"
        continue
      fi
      local unpacked
      unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
      [[ -n "$unpacked" && $(wc -l <<< "$unpacked") -eq 1 ]] ||
        fail "apt-get source $package=$version did not leave one folder in $work"
      mv "$unpacked" "$dir"
      touch "$dir/.complete"
      rm -rf "$work"
    fi
    if [[ "$version" != "${versions[0]}" ]]; then
      say "WARNING: using $package $version, as the archive does not deliver ${versions[0]}" \
          "(same upstream version, other Debian revision)"
    fi
    SOURCE_DIR=$dir SOURCE_VERSION=$version
    return
  done
  fail "no source package $package of upstream version ${PINNED[$package]} could be fetched"
}

declare -A SOURCES VERSIONS
{
  flock 9
  make_apt_config
  for package in protobuf libcrypto++ zlib libzstd curl nghttp2; do
    fetch_source "$package"
    SOURCES[$package]=$SOURCE_DIR
    VERSIONS[$package]=$SOURCE_VERSION
  done
} 9> "$cache/sources.lock"

# GoogleTest: the sources that libgtest-dev installs, which the Linux build links too.
SOURCES[googletest]=/usr/src/googletest
VERSIONS[googletest]=$(dpkg-query -W -f='${Version}' libgtest-dev 2>/dev/null) ||
  fail "libgtest-dev is not installed (it brings /usr/src/googletest)"
[[ -f /usr/src/googletest/CMakeLists.txt ]] || fail "/usr/src/googletest is missing"

# CLI11 and nlohmann-json: header-only, the same files on every system, so the headers and
# the relocatable CMake package files that Debian's -dev packages install are copied in.
declare -A HEADER_ONLY=([libcli11-dev]="include/CLI share/cmake/CLI11"
                        [nlohmann-json3-dev]="include/nlohmann share/cmake/nlohmann_json")
for package in "${!HEADER_ONLY[@]}"; do
  VERSIONS[$package]=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) ||
    fail "$package is not installed"
done

# --- The cache folder ------------------------------------------------------------------------

recipe=$( {
  cat "$root/tools/windows-libs.sh" "$root/cmake/windows-toolchain.cmake"
  "$triplet-g++-posix" --version | head -n 1
  dpkg-query -W -f='${Version}' "$compiler_package" 2>/dev/null || true
} | sha256sum | cut -c 1-10)
versions="protobuf${VERSIONS[protobuf]#*:}-cryptopp${VERSIONS[libcrypto++]#*:}"
versions+="-zlib${VERSIONS[zlib]#*:}-zstd${VERSIONS[libzstd]#*:}-gtest${VERSIONS[googletest]#*:}"
versions+="-cli11${VERSIONS[libcli11-dev]#*:}-json${VERSIONS[nlohmann-json3-dev]#*:}"
versions+="-curl${VERSIONS[curl]#*:}-nghttp2${VERSIONS[nghttp2]#*:}"
prefix=$cache/$arch-$versions-$recipe

if [[ -f "$prefix/.complete" ]]; then
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

exec 8> "$prefix.lock"
flock 8
if [[ -f "$prefix/.complete" ]]; then  # made by a run that held the lock before this one
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

build=$prefix.build
rm -rf "$prefix" "$build"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$build"
say "building the $arch libraries into $prefix ($jobs jobs)"
started=$SECONDS

cmake_cross=(-G Ninja
             "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/windows-toolchain.cmake"
             "-DMANIFEST_DUMP_WINDOWS_ARCH=$arch"
             "-DMANIFEST_DUMP_WINDOWS_PREFIX=$prefix"
             "-DCMAKE_INSTALL_PREFIX=$prefix"
             -DCMAKE_BUILD_TYPE=Release
             "-DCMAKE_C_FLAGS_RELEASE=$OPT_FLAGS"
             "-DCMAKE_CXX_FLAGS_RELEASE=$OPT_FLAGS")

# zlib: the static library only. Its CMake build renames zconf.h in the source tree, so it
# builds from a copy.
build_zlib() {
  cp -a "${SOURCES[zlib]}" "$build/zlib-src"
  cmake -S "$build/zlib-src" -B "$build/zlib" "${cmake_cross[@]}"
  cmake --build "$build/zlib" -j "$jobs" --target zlibstatic
  install -m 644 "$build/zlib-src/zlib.h" "$build/zlib/zconf.h" "$prefix/include/"
  install -m 644 "$build/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
}

# zstd: the static library only, from its CMake build (no programs, no tests), with a pkg-config
# file as Debian's libzstd-dev has one.
build_zstd() {
  cmake -S "${SOURCES[libzstd]}/build/cmake" -B "$build/zstd" "${cmake_cross[@]}" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
  cmake --build "$build/zstd" -j "$jobs" --target libzstd_static
  install -m 644 "${SOURCES[libzstd]}/lib/zstd.h" "${SOURCES[libzstd]}/lib/zstd_errors.h" "$prefix/include/"
  install -m 644 "$build/zstd/lib/libzstd.a" "$prefix/lib/libzstd.a"
  cat > "$prefix/lib/pkgconfig/libzstd.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zstd
Description: fast lossless compression algorithm library (static, $triplet)
Version: ${PINNED[libzstd]}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lzstd
EOF
}

# protobuf: the static libprotobuf and its headers; no protoc (the build machine's generates
# the code), no lite library, no tests. Nothing here uses its gzip streams.
build_protobuf() {
  cmake -S "${SOURCES[protobuf]}" -B "$build/protobuf" "${cmake_cross[@]}" \
    -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF
  cmake --build "$build/protobuf" -j "$jobs" --target libprotobuf
  cmake --install "$build/protobuf" --component libprotobuf
  cmake --install "$build/protobuf" --component protobuf-headers
}

# Crypto++: its own GNUmakefile, which finds the compiler's SSE, AES-NI and SHA-NI support and
# builds those files with the flags they need. Debian names the library crypto++ (as on Linux,
# -lcrypto++); the code includes <cryptopp/...>. Built in a copy, as it builds in place.
build_cryptopp() {
  cp -a "${SOURCES[libcrypto++]}" "$build/cryptopp"
  local objects
  objects=$(for object in $CRYPTOPP_OBJECTS; do printf '%s.o ' "$object"; done)
  (cd "$build/cryptopp" &&
     CXX="$triplet-g++-posix" AR="$triplet-ar" RANLIB="$triplet-ranlib" CXXFLAGS="$CRYPTOPP_FLAGS" \
       make -j "$jobs" static LIBOBJS="$objects")
  mkdir -p "$prefix/include/cryptopp"
  install -m 644 "$build/cryptopp/"*.h "$prefix/include/cryptopp/"
  install -m 644 "$build/cryptopp/libcrypto++.a" "$prefix/lib/"
  # Its random number generator calls BCryptGenRandom on Windows 10 and later.
  cat > "$prefix/lib/pkgconfig/libcrypto++.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Crypto++
Description: Crypto++ cryptographic library (static, $triplet)
Version: 8.7
Cflags: -I\${includedir}
Libs: -L\${libdir} -lcrypto++ -lbcrypt
EOF
}

# GoogleTest: gtest and gtest_main (the tests use no gmock, as on Linux, where libgtest-dev
# brings none), with its CMake package files. Windows' own threads, not winpthreads, so that
# the library and the tests agree on GTEST_HAS_PTHREAD.
build_googletest() {
  cmake -S "${SOURCES[googletest]}" -B "$build/googletest" "${cmake_cross[@]}" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON
  cmake --build "$build/googletest" -j "$jobs"
  cmake --install "$build/googletest"
}

# libcurl for URLs: HTTP and HTTPS only, TLS by Windows' own Schannel (the system's trusted
# authorities, and a PEM bundle given as CAINFO), HTTP/2 by nghttp2, which is built first.
# nghttp2 takes its clock from Windows' GetTickCount64: with winpthreads' clock_gettime found
# as well, this version's time source calls a function it leaves out.
# Everything else that would need a library or a DLL beyond Windows' own is off: LDAP, IDN,
# zlib and the other content encodings, SSH, PSL. Schannel's secur32.dll is loaded by libcurl
# at run time; at link time it needs crypt32 (certificates), advapi32 and ws2_32.
build_curl() {
  cmake -S "${SOURCES[nghttp2]}" -B "$build/nghttp2" "${cmake_cross[@]}" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=OFF
  cmake --build "$build/nghttp2" -j "$jobs" --target nghttp2_static
  mkdir -p "$prefix/include/nghttp2"
  install -m 644 "${SOURCES[nghttp2]}/lib/includes/nghttp2/nghttp2.h" \
    "$build/nghttp2/lib/includes/nghttp2/nghttp2ver.h" "$prefix/include/nghttp2/"
  install -m 644 "$build/nghttp2/lib/libnghttp2.a" "$prefix/lib/"
  # The static nghttp2 is called as such, not through a DLL's import stubs. ALPN, which
  # HTTP/2 over TLS needs, is on in this version for MSVC builds only, though MinGW-w64's
  # headers have its API; libcurl leaves it off itself where Schannel lacks it (before
  # Windows 8.1, and under Wine).
  cmake -S "${SOURCES[curl]}" -B "$build/curl" "${cmake_cross[@]}" \
    "-DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DHAS_ALPN=1" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_NTLM=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DUSE_NGHTTP2=ON "-DNGHTTP2_INCLUDE_DIR=$prefix/include" "-DNGHTTP2_LIBRARY=$prefix/lib/libnghttp2.a" \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF
  cmake --build "$build/curl" -j "$jobs" --target libcurl
  mkdir -p "$prefix/include/curl"
  install -m 644 "${SOURCES[curl]}/include/curl/"*.h "$prefix/include/curl/"
  install -m 644 "$build/curl/lib/libcurl.a" "$prefix/lib/"
  cat > "$prefix/lib/pkgconfig/libcurl.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libcurl
Description: Library to transfer files over HTTP and HTTPS (static, Schannel, nghttp2, $triplet)
Version: ${PINNED[curl]}
Cflags: -I\${includedir} -DCURL_STATICLIB
Libs: -L\${libdir} -lcurl -lnghttp2 -lws2_32 -lcrypt32 -ladvapi32 -lbcrypt
EOF
}

# The six builds run side by side: each has a long serial part (protobuf's descriptor.cc,
# Crypto++'s dll.cpp, libcurl's configure checks) that the others fill.
declare -A PIDS
for library in zlib zstd protobuf cryptopp googletest curl; do
  (
    set -e
    library_started=$SECONDS
    "build_$library"
    echo "$library: $((SECONDS - library_started)) s"
  ) > "$build/$library.log" 2>&1 &
  PIDS[$library]=$!
done
failed=()
for library in zlib zstd protobuf cryptopp googletest curl; do
  if wait "${PIDS[$library]}"; then
    say "$(tail -n 1 "$build/$library.log")"
  else
    tail -n 30 "$build/$library.log" >&2
    failed+=("$library")
  fi
done
[[ ${#failed[@]} -eq 0 ]] || fail "failed to build: ${failed[*]} (logs in $build)"

for package in "${!HEADER_ONLY[@]}"; do
  for folder in ${HEADER_ONLY[$package]}; do
    mkdir -p "$prefix/$(dirname "$folder")"
    cp -r "/usr/$folder" "$prefix/$folder"
  done
done

{
  echo "arch $arch ($triplet)"
  echo "compiler $("$triplet-g++-posix" --version | head -n 1)"
  for package in protobuf libcrypto++ zlib libzstd curl nghttp2 googletest libcli11-dev \
                 nlohmann-json3-dev; do
    echo "$package ${VERSIONS[$package]}"
  done
} > "$prefix/versions.txt"
mkdir -p "$prefix/logs"
mv "$build/"*.log "$prefix/logs/"
rm -rf "$build"
touch "$prefix/.complete"
say "built the $arch libraries in $((SECONDS - started)) s"
echo "$prefix"
