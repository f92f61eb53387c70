# Runs at install time, after the other rules: writes the launcher entry with the program's
# installed path, then the list of every installed file (relative to the prefix) into the
# program's folder, which `scripts/install --uninstall` removes and nothing else.
set(program "${CMAKE_INSTALL_PREFIX}/${VORN_APP_DIR}/vorn-launcher")
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" VORN_PROGRAM_QUOTED "${program}")
set(VORN_PROGRAM "${program}")
configure_file("${VORN_SOURCE_DIR}/assets/linux/vornhald-launcher.desktop.in"
               "${VORN_BINARY_DIR}/install/vornhald-launcher.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${VORN_BINARY_DIR}/install/vornhald-launcher.desktop")

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/")
set(list_name "${VORN_APP_DIR}/installed-files.txt")
set(text "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(FIND "${file}" "${root}" at)
  if(at EQUAL 0)
    string(LENGTH "${root}" length)
    string(SUBSTRING "${file}" ${length} -1 relative)
    string(APPEND text "${relative}\n")
  endif()
endforeach()
string(APPEND text "${list_name}\n")
file(WRITE "${root}${list_name}" "${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${root}${list_name}")
message(STATUS "Installed: ${root}${list_name}")
