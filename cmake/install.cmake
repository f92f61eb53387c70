# Install rules. On Linux a per-user install: the default prefix is ~/.local, the program with
# its client.swf goes into the user's own lib/vornhald-launcher (writable, unlike a system
# folder), with a launcher entry, icons and AppStream metadata. On Windows a portable folder:
# the program with Qt's libraries, QtWebEngineProcess.exe and its resources, packed as a ZIP.
if(WIN32)
  # Everything at the top of the folder: the program finds its libraries beside itself, and
  # client.swf lives there too. Besides Qt's (the deploy step below) the folder gets every other
  # library that the program loads and Windows does not have: libcurl and what it links (from
  # vcpkg), found in the folders of their imported targets and vcpkg's bin folder.
  set(VORN_LIBRARY_DIRS "")
  foreach(dependency IN ITEMS CURL::libcurl)
    foreach(property IN ITEMS IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO
                              IMPORTED_LOCATION_MINSIZEREL IMPORTED_LOCATION_NOCONFIG)
      get_target_property(location ${dependency} ${property})
      if(location)
        get_filename_component(location "${location}" DIRECTORY)
        list(APPEND VORN_LIBRARY_DIRS "${location}")
      endif()
    endforeach()
  endforeach()
  if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    list(APPEND VORN_LIBRARY_DIRS "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
  endif()
  list(REMOVE_DUPLICATES VORN_LIBRARY_DIRS)
  install(TARGETS vorn-launcher RUNTIME DESTINATION .)
  # CMake's own dependency reader; a cross build (the check in tests/win) names mingw's objdump.
  install(CODE "set(VORN_PROGRAM \"$<TARGET_FILE:vorn-launcher>\")
set(VORN_LIBRARY_DIRS \"${VORN_LIBRARY_DIRS}\")")
  if(CMAKE_CROSSCOMPILING)
    install(CODE "set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")")
  endif()
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_windows_libraries.cmake)
  # The C++ runtime of MSVC, app-local: a clean Windows has the universal C runtime, but not
  # always the Visual C++ one. Beside the program, as the redistributable's own DLLs.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  set(CMAKE_INSTALL_UCRT_LIBRARIES FALSE)
  include(InstallRequiredSystemLibraries)
  # Qt's own deploy support (windeployqt underneath) copies the Qt libraries and plugins,
  # QtWebEngineProcess.exe, its resources and locales, and writes a qt.conf. Its folders are
  # given first, or it would use bin/ and lib/.
  install(CODE [[
    set(QT_DEPLOY_BIN_DIR .)
    set(QT_DEPLOY_LIB_DIR .)
    set(QT_DEPLOY_PLUGINS_DIR plugins)
  ]])
  if(Qt6_VERSION VERSION_LESS 6.5)
    qt_generate_deploy_app_script(TARGET vorn-launcher FILENAME_VARIABLE VORN_DEPLOY_SCRIPT
                                  NO_UNSUPPORTED_PLATFORM_ERROR)
  else()
    qt_generate_deploy_app_script(TARGET vorn-launcher OUTPUT_SCRIPT VORN_DEPLOY_SCRIPT
                                  NO_UNSUPPORTED_PLATFORM_ERROR)
  endif()
  install(SCRIPT ${VORN_DEPLOY_SCRIPT})
  # cpack (or cmake --build --target package) zips the installed folder.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME vornhald-launcher)
  set(CPACK_PACKAGE_FILE_NAME vornhald-launcher-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

# The players' Debian package (cpack -G DEB in a build folder; scripts/package makes it from a
# Release build): its own rules, left out of a plain cmake --install. The program goes into
# /usr/lib/vornhald-launcher; /usr/bin/vornhald-launcher starts the player's own copy of it,
# beside which client.swf can be written. Depends: what the program and the engine's helper
# process load (dpkg-shlibdeps), the helper itself and the desktop opener.
install(TARGETS vorn-launcher RUNTIME DESTINATION lib/vornhald-launcher COMPONENT deb EXCLUDE_FROM_ALL)
install(PROGRAMS cmake/deb/vornhald-launcher DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
foreach(size IN LISTS VORN_ICON_SIZES)
  install(FILES assets/icons/vornhald-launcher-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME vornhald-launcher.png COMPONENT deb EXCLUDE_FROM_ALL)
endforeach()
install(FILES assets/icons/vornhald-launcher.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES assets/linux/com.vornhald_launcher.launcher.metainfo.xml DESTINATION share/metainfo
        COMPONENT deb EXCLUDE_FROM_ALL)
set(VORN_PROGRAM /usr/bin/vornhald-launcher)
set(VORN_PROGRAM_QUOTED /usr/bin/vornhald-launcher)
configure_file(assets/linux/vornhald-launcher.desktop.in ${CMAKE_BINARY_DIR}/deb/vornhald-launcher.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/deb/vornhald-launcher.desktop DESTINATION share/applications
        COMPONENT deb EXCLUDE_FROM_ALL)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornhald-launcher)
set(CPACK_PACKAGE_VENDOR "Vornhald launcher")
set(CPACK_PACKAGE_CONTACT "Vornhald launcher <launcher@vornhald-launcher.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game launcher: updates the Vornhald client file and opens the game portal")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
include(CPack)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix: per user" FORCE)
endif()
set(VORN_APP_DIR lib/vornhald-launcher)

install(TARGETS vorn-launcher RUNTIME DESTINATION ${VORN_APP_DIR})
foreach(size IN LISTS VORN_ICON_SIZES)
  install(FILES assets/icons/vornhald-launcher-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME vornhald-launcher.png)
endforeach()
install(FILES assets/icons/vornhald-launcher.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES assets/linux/com.vornhald_launcher.launcher.metainfo.xml DESTINATION share/metainfo)
# The entry names the program by its installed path, which is known only when installing
# (cmake --install --prefix may change it).
install(CODE "set(VORN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(VORN_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
set(VORN_APP_DIR \"${VORN_APP_DIR}\")")
install(SCRIPT cmake/install_linux.cmake)
