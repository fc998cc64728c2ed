# Cross-compiles for Windows with Debian's MinGW-w64 GCC (the posix thread model), against the
# static libraries that tools/windows.sh builds, and runs the programs it makes under Wine.
#
#   cmake -S . -B build-windows-x64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake \
#     -DMANIFEST_DUMP_WINDOWS_ARCH=x64 \
#     -DMANIFEST_DUMP_WINDOWS_PREFIX=/path/to/libraries
#
# MANIFEST_DUMP_WINDOWS_ARCH is x86 (i686-w64-mingw32) or x64 (x86_64-w64-mingw32).
# MANIFEST_DUMP_WINDOWS_PREFIX holds the libraries' include/ and lib/ folders: packages are
# looked up there only, never among the build machine's own (Linux) libraries, while
# programs such as protoc come from the build machine.
#
# Every executable is linked statically, so that it needs no DLL beyond those of Windows.

set(MANIFEST_DUMP_WINDOWS_ARCH "${MANIFEST_DUMP_WINDOWS_ARCH}" CACHE STRING "Windows target: x86 or x64")
set(MANIFEST_DUMP_WINDOWS_PREFIX "${MANIFEST_DUMP_WINDOWS_PREFIX}" CACHE PATH
    "Folder of the static Windows libraries (include/, lib/)")
# try_compile() projects read this file again; they get these two settings too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MANIFEST_DUMP_WINDOWS_ARCH MANIFEST_DUMP_WINDOWS_PREFIX)

if(MANIFEST_DUMP_WINDOWS_ARCH STREQUAL "x64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(_manifest_dump_triplet x86_64-w64-mingw32)
  set(_manifest_dump_wine /usr/lib/wine/wine64)
elseif(MANIFEST_DUMP_WINDOWS_ARCH STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR i686)
  set(_manifest_dump_triplet i686-w64-mingw32)
  set(_manifest_dump_wine /usr/lib/wine/wine)
else()
  message(FATAL_ERROR "windows-toolchain.cmake: set MANIFEST_DUMP_WINDOWS_ARCH to x86 or x64 "
                      "(it is '${MANIFEST_DUMP_WINDOWS_ARCH}').")
endif()
if(NOT IS_DIRECTORY "${MANIFEST_DUMP_WINDOWS_PREFIX}")
  message(FATAL_ERROR "windows-toolchain.cmake: MANIFEST_DUMP_WINDOWS_PREFIX "
                      "('${MANIFEST_DUMP_WINDOWS_PREFIX}') is not a folder; tools/windows.sh makes it.")
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${_manifest_dump_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_manifest_dump_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_manifest_dump_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH "${MANIFEST_DUMP_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the .pc files of the prefix and no others.
set(ENV{PKG_CONFIG_LIBDIR} "${MANIFEST_DUMP_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine's loader itself rather than the `wine` wrapper, which now and then fails to hand a
# program over, through tools/wine-run.sh, which starts again a program that Wine failed to
# start. The caller sets WINEPREFIX and friends (tools/wine-env.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/bash "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh"
    ${_manifest_dump_wine})
