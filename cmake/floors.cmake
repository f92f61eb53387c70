# The floors: app/ over host/ over update/ over platform/, each using only those below it. Each
# floor's headers are reached through forwarding headers in a folder of its own in the build
# folder, so a library sees only its own floor and the floors that it links: an include that runs
# back up is a compile error. The includes keep their "platform/console.h" form.

# vorn_floor(<folder> [<lower folder>...]): the target vorn_<folder>_headers, whose include folder
# holds <folder>/<header> for each header of the calling folder, with those of the lower floors.
function(vorn_floor folder)
  set(tree ${CMAKE_BINARY_DIR}/include/${folder})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  # A header that is gone must not stay reachable through its old forwarding header.
  file(GLOB forwarded RELATIVE ${tree}/${folder} ${tree}/${folder}/*.h)
  foreach(header IN LISTS forwarded)
    if(NOT header IN_LIST headers)
      file(REMOVE ${tree}/${folder}/${header})
    endif()
  endforeach()
  foreach(header IN LISTS headers)
    file(CONFIGURE OUTPUT ${tree}/${folder}/${header}
         CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n" @ONLY)
  endforeach()
  add_library(vorn_${folder}_headers INTERFACE)
  target_include_directories(vorn_${folder}_headers INTERFACE ${tree})
  foreach(lower IN LISTS ARGN)
    target_link_libraries(vorn_${folder}_headers INTERFACE vorn_${lower}_headers)
  endforeach()
  vorn_floor_sees(${folder} ${ARGN})
endfunction()

# vorn_floor_sees(<folder> [<lower folder>...]): notes which include folders the files of <folder>
# see, its own and those of the lower floors, all the way down, for floors.txt.
function(vorn_floor_sees folder)
  set(seen ${folder})
  foreach(lower IN LISTS ARGN)
    get_property(below GLOBAL PROPERTY VORN_FLOOR_SEES_${lower})
    list(APPEND seen ${below})
  endforeach()
  list(REMOVE_DUPLICATES seen)
  set_property(GLOBAL PROPERTY VORN_FLOOR_SEES_${folder} ${seen})
  set_property(GLOBAL APPEND PROPERTY VORN_FLOORS ${folder})
endfunction()

# vorn_windows_built(<source>...): the calling folder's sources that a Windows build compiles, kept
# for windows-sources.txt, which the mingw-w64 check (tests/win/syntax.sh) compiles.
function(vorn_windows_built)
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VORN_WINDOWS_BUILT_SOURCES ${source})
  endforeach()
endfunction()

# Writes windows-sources.txt, every C++ source of the product that a Windows build compiles, as an
# absolute path, one a line; and include/floors.txt, one line per floor: the floor, then the
# include folders (under include/) that its files see.
function(vorn_write_windows_sources)
  get_property(sources GLOBAL PROPERTY VORN_WINDOWS_BUILT_SOURCES)
  list(JOIN sources "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/windows-sources.txt CONTENT "${text}\n" @ONLY)
  list(LENGTH sources count)
  set(VORN_WINDOWS_BUILT_COUNT ${count} PARENT_SCOPE)
  get_property(floors GLOBAL PROPERTY VORN_FLOORS)
  set(text "")
  foreach(floor IN LISTS floors)
    get_property(seen GLOBAL PROPERTY VORN_FLOOR_SEES_${floor})
    list(JOIN seen " " seen)
    string(APPEND text "${floor} ${seen}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/include/floors.txt CONTENT "${text}" @ONLY)
endfunction()
