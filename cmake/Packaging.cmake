# The release package of what `cmake --install` puts in place (the programs and their manual
# pages, see Programs.cmake). On Linux a .deb whose dependencies dpkg-shlibdeps reads off the
# programs, with the copyright file and changelog that Debian's policy asks of every package
# (packaging/debian/), checked by lintian in tools/check-packages.sh. On Windows a ZIP of one
# folder: the self-contained .exe files, their manual pages as plain text and the README.

if(WIN32)
  install(FILES README.md DESTINATION .)
else()
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # A native package's changelog, compressed as Debian's tools do: no name or time stamp
  # in the gzip header, so that the package comes out the same each time.
  set(changelog_gz "${PROJECT_BINARY_DIR}/changelog.gz")
  add_custom_command(
    OUTPUT "${changelog_gz}"
    COMMAND gzip -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/debian/changelog" > "${changelog_gz}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/debian/changelog"
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(manifest_changelog ALL DEPENDS "${changelog_gz}")
  add_dependencies(programs manifest_changelog)
  install(FILES "${changelog_gz}" DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()


set(CPACK_PACKAGE_NAME manifest-dump)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools for Orvex depot manifests: report, verify, compare, build, update, store")
# The extended description, in lines of at most 80 characters as Debian's control files
# want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Programs that load an Orvex depot manifest and check its framing, payload"
  "CRC-32 and RSA signature, and one that makes manifests:"
  " - manifest-dump writes a text report of its files and folders next to it;"
  " - manifest-verify checks a folder against it, chunk by chunk;"
  " - manifest-diff compares two of them and counts what an update downloads;"
  " - manifest-update brings a folder to what it lists, and loses nothing;"
  " - manifest-build makes the manifest of a folder, and a store of its chunks;"
  " - manifest-store checks a store, counts its releases and prunes old chunks.")
set(CPACK_PACKAGE_CONTACT "manifest-dump developers <maintainers@manifest-dump.invalid>")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME windows-x64)
  else()
    set(CPACK_SYSTEM_NAME windows-x86)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
