# The release package of what `cmake --install` puts in place (the programs and their manual
# pages, see Programs.cmake). On Linux a .deb whose dependencies dpkg-shlibdeps reads off the
# programs. On Windows a ZIP of one folder: the self-contained .exe files, their manual pages
# as plain text and the README.

if(WIN32)
  install(FILES README.md DESTINATION .)
endif()


set(CPACK_PACKAGE_NAME manifest-dump)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check an Orvex depot manifest and write its text report")
set(CPACK_PACKAGE_DESCRIPTION
    "manifest-dump loads one Orvex depot manifest, checks its framing, payload CRC-32 and RSA signature, and writes a text report of its files and folders next to it.")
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
