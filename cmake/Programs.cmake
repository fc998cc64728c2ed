# Every program of MANIFEST_PROGRAMS (set before this is included): its own room's sources,
# every .cc file of src/apps/NAME/, the platform's entry (main, or wmain with -municode on Windows) and the core;
# installed with its manual page man/NAME.1 (on Linux gzipped into man1, on Windows rendered
# as NAME.txt beside the program), and so in the release package. The page is configured
# first into man/NAME.1 of the build folder: its footer's @PROJECT_VERSION@ becomes the
# project's version, the one that --version prints.
# Every program lands in the top of the build folder, where the tests look for it. The
# target `programs` builds every program and all that `cmake --install` puts in place.

if(WIN32)
  find_program(GROFF groff REQUIRED)
endif()

add_custom_target(programs)

function(manifest_add_program name)
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/apps/${name}/*.cc")
  if(NOT sources OR NOT EXISTS "${PROJECT_SOURCE_DIR}/man/${name}.1")
    message(FATAL_ERROR "${name}: a program needs its room src/apps/${name}/ and its manual page man/${name}.1")
  endif()
  add_executable(${name} ${sources} "${PROJECT_SOURCE_DIR}/${PLATFORM_DIR}/main.cc")
  target_link_libraries(${name} PRIVATE manifest_core)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
  set(page "${PROJECT_BINARY_DIR}/man/${name}.1")
  configure_file("${PROJECT_SOURCE_DIR}/man/${name}.1" "${page}" @ONLY)
  if(WIN32)
    target_link_options(${name} PRIVATE -municode)
    install(TARGETS ${name} RUNTIME DESTINATION .)
    set(manual_text "${PROJECT_BINARY_DIR}/${name}.txt")
    add_custom_command(
      OUTPUT "${manual_text}"
      COMMAND "${GROFF}" -man -Tascii -P-cbou "${page}" > "${manual_text}"
      DEPENDS "${page}"
      COMMENT "Rendering the manual page of ${name} as text"
      VERBATIM)
    add_custom_target(${name}_manual ALL DEPENDS "${manual_text}")
    add_dependencies(programs ${name} ${name}_manual)
    install(FILES "${manual_text}" DESTINATION .)
  else()
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(manual_gz "${PROJECT_BINARY_DIR}/${name}.1.gz")
    add_custom_command(
      OUTPUT "${manual_gz}"
      COMMAND gzip -9 -n -c "${page}" > "${manual_gz}"
      DEPENDS "${page}"
      COMMENT "Compressing the manual page of ${name}"
      VERBATIM)
    add_custom_target(${name}_manual ALL DEPENDS "${manual_gz}")
    add_dependencies(programs ${name} ${name}_manual)
    install(FILES "${manual_gz}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()

foreach(program IN LISTS MANIFEST_PROGRAMS)
  manifest_add_program(${program})
endforeach()

# The list for the scripts (tools/check-packages.sh, tools/windows.sh): one name a line.
list(JOIN MANIFEST_PROGRAMS "\n" programs_text)
file(WRITE "${PROJECT_BINARY_DIR}/programs.txt" "${programs_text}\n")
