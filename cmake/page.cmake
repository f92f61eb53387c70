# Builds page/ into one script with esbuild; the host carries it as a Qt resource. Rebuilt only
# when page/ changes.
find_program(NODE_EXECUTABLE node REQUIRED)

# The bundler and DOMPurify come from page/package-lock.json, installed by scripts/setup, which
# stamps node_modules with the lockfile that it installed. Configure only checks the stamp: a
# change of the lockfile configures again, and asks for scripts/setup.
set(VORN_PAGE_LOCK ${PROJECT_SOURCE_DIR}/page/package-lock.json)
set(VORN_PAGE_STAMP ${PROJECT_SOURCE_DIR}/page/node_modules/.lock-stamp)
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
  message(FATAL_ERROR "The page modules (page/node_modules) are missing or older than page/package-lock.json: "
                      "run scripts/setup, then configure again")
endif()
file(GLOB_RECURSE VORN_PAGE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/page/src/* ${PROJECT_SOURCE_DIR}/page/build.mjs ${PROJECT_SOURCE_DIR}/page/package-lock.json)
set(VORN_PAGE_BUILD_DIR ${CMAKE_BINARY_DIR}/page)
set(VORN_INJECT_BUNDLE ${VORN_PAGE_BUILD_DIR}/inject.js)
add_custom_command(
  OUTPUT ${VORN_INJECT_BUNDLE}
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/page/build.mjs --out ${VORN_INJECT_BUNDLE}
  DEPENDS ${VORN_PAGE_SOURCES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/page
  COMMENT "Bundling the page script"
  VERBATIM)
