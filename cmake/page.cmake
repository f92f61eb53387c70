# Builds page/ into one script with esbuild and embeds it in the program as a byte array
# (string literals break on MSVC past a few kilobytes). Rebuilt only when page/ changes.
find_program(NODE_EXECUTABLE node REQUIRED)
file(GLOB_RECURSE VORN_PAGE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/page/src/* ${CMAKE_SOURCE_DIR}/page/build.mjs ${CMAKE_SOURCE_DIR}/page/package-lock.json)
set(VORN_INJECT_BUNDLE ${CMAKE_BINARY_DIR}/page/inject.js)
set(VORN_INJECT_SOURCE ${CMAKE_BINARY_DIR}/generated/inject_script.cpp)
add_custom_command(
  OUTPUT ${VORN_INJECT_BUNDLE}
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/page/build.mjs
          --update-site ${VORN_UPDATE_SITE_CLEAN}
          --portal-origins ${VORN_PORTAL_ORIGINS_ARGUMENT} --out ${VORN_INJECT_BUNDLE}
  DEPENDS ${VORN_PAGE_SOURCES}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/page
  COMMENT "Bundling the page script"
  VERBATIM)
add_custom_command(
  OUTPUT ${VORN_INJECT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VORN_INJECT_BUNDLE} -DOUTPUT=${VORN_INJECT_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${VORN_INJECT_BUNDLE} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Embedding the page script"
  VERBATIM)
