# Run at install time on Windows: copies every library that the program loads, and that neither
# Qt's deploy step nor Windows itself provides, beside the program. A library that cannot be
# found fails the install, so a ZIP never lacks one.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${VORN_PROGRAM}"
  RESOLVED_DEPENDENCIES_VAR vorn_found
  UNRESOLVED_DEPENDENCIES_VAR vorn_missing
  DIRECTORIES ${VORN_LIBRARY_DIRS}
  # Qt's libraries are the deploy step's; the API sets and what lives in System32 are Windows' own.
  PRE_EXCLUDE_REGEXES "^[Aa][Pp][Ii]-[Mm][Ss]-" "^[Ee][Xx][Tt]-[Mm][Ss]-" "^[Qq][Tt]6"
  POST_EXCLUDE_REGEXES "[/\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\]" "[/\\][Ww][Ii][Nn][Ss][Xx][Ss][/\\]")
if(vorn_missing)
  message(FATAL_ERROR "libraries of the program not found for the portable folder: ${vorn_missing}")
endif()
foreach(library IN LISTS vorn_found)
  message(STATUS "Library beside the program: ${library}")
endforeach()
file(INSTALL ${vorn_found} DESTINATION "${CMAKE_INSTALL_PREFIX}")
