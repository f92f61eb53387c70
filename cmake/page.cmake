# Builds page/ into one script with esbuild and embeds it in the program as a byte array
# (string literals break on MSVC past a few kilobytes). Rebuilt only when page/ changes.
find_program(NODE_EXECUTABLE node REQUIRED)

# The bundler and DOMPurify come from page/package-lock.json. They are installed (npm ci, without
# the test modules) when page/node_modules is missing or older than the lockfile, as scripts/setup
# does, with the same stamp; a change of the lockfile configures again.
set(VORN_PAGE_LOCK ${CMAKE_SOURCE_DIR}/page/package-lock.json)
set(VORN_PAGE_STAMP ${CMAKE_SOURCE_DIR}/page/node_modules/.lock-stamp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORN_PAGE_LOCK})
set(vorn_page_modules_current FALSE)
if(EXISTS ${VORN_PAGE_STAMP})
  file(SHA256 ${VORN_PAGE_LOCK} vorn_lock_hash)
  file(SHA256 ${VORN_PAGE_STAMP} vorn_stamp_hash)
  if(vorn_lock_hash STREQUAL vorn_stamp_hash)
    set(vorn_page_modules_current TRUE)
  endif()
endif()
if(NOT vorn_page_modules_current)
  # Node.js on Windows puts a shell script named npm beside npm.cmd; only the latter runs there.
  if(CMAKE_HOST_WIN32)
    find_program(NPM_EXECUTABLE NAMES npm.cmd)
  else()
    find_program(NPM_EXECUTABLE NAMES npm)
  endif()
  if(NOT NPM_EXECUTABLE)
    message(FATAL_ERROR "page/node_modules is missing or out of date and npm was not found: run scripts/setup first")
  endif()
  message(STATUS "Installing the page modules (npm ci in page/)")
  execute_process(COMMAND ${NPM_EXECUTABLE} ci --omit=dev --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/page RESULT_VARIABLE vorn_npm_status)
  if(NOT vorn_npm_status EQUAL 0)
    message(FATAL_ERROR "npm ci in page/ failed (${vorn_npm_status}): run scripts/setup first")
  endif()
  file(COPY_FILE ${VORN_PAGE_LOCK} ${VORN_PAGE_STAMP})
endif()
file(GLOB_RECURSE VORN_PAGE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/page/src/* ${CMAKE_SOURCE_DIR}/page/build.mjs ${CMAKE_SOURCE_DIR}/page/package-lock.json)
set(VORN_INJECT_BUNDLE ${CMAKE_BINARY_DIR}/page/inject.js)
set(VORN_INJECT_SOURCE ${CMAKE_BINARY_DIR}/generated/inject_script.cpp)
add_custom_command(
  OUTPUT ${VORN_INJECT_BUNDLE}
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/page/build.mjs --out ${VORN_INJECT_BUNDLE}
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
