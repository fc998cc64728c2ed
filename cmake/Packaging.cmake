# What `cmake --install` and `cpack` put where. On Linux: the program and its manual page,
# packaged as a .deb whose dependencies dpkg-shlibdeps reads off the program. On Windows: one
# folder with the self-contained .exe, the README and the manual page as plain text, packaged
# as a ZIP.

if(WIN32)
  install(TARGETS manifest-dump RUNTIME DESTINATION .)
  find_program(GROFF groff REQUIRED)
  set(manual_text "${CMAKE_CURRENT_BINARY_DIR}/manifest-dump.txt")
  add_custom_command(
    OUTPUT "${manual_text}"
    COMMAND "${GROFF}" -man -Tascii -P-cbou "${CMAKE_CURRENT_SOURCE_DIR}/man/manifest-dump.1" > "${manual_text}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/man/manifest-dump.1"
    COMMENT "Rendering the manual page as text"
    VERBATIM)
  add_custom_target(manual_text ALL DEPENDS "${manual_text}")
  install(FILES "${manual_text}" README.md DESTINATION .)
else()
  install(TARGETS manifest-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(manual_gz "${CMAKE_CURRENT_BINARY_DIR}/manifest-dump.1.gz")
  add_custom_command(
    OUTPUT "${manual_gz}"
    COMMAND gzip -9 -n -c "${CMAKE_CURRENT_SOURCE_DIR}/man/manifest-dump.1" > "${manual_gz}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/man/manifest-dump.1"
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(manual_page ALL DEPENDS "${manual_gz}")
  install(FILES "${manual_gz}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
