# Compiles one-line probes, each an include from a file of a floor, with the include folders of
# that floor's library (read from <FLAGS>/<target>.include-dirs), and checks which compile.
# Each row: the library, the header, and whether its floor may include it.
set(rows
  "vorn_platform platform/console.h yes"
  "vorn_platform update/http.h no"
  "vorn_platform host/inject.h no"
  "vorn_platform app/config.h no"
  "vorn_update platform/console.h yes"
  "vorn_update update/http.h yes"
  "vorn_update host/inject.h no"
  "vorn_update app/config.h no"
  "vorn_host update/http.h yes"
  "vorn_host host/inject.h yes"
  "vorn_host app/config.h no"
  "vorn-launcher host/inject.h yes"
  "vorn-launcher app/config.h yes")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failed 0)
set(number 0)
foreach(row IN LISTS rows)
  separate_arguments(row)
  list(GET row 0 target)
  list(GET row 1 header)
  list(GET row 2 allowed)
  math(EXPR number "${number} + 1")
  set(probe ${WORK}/probe${number}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  file(STRINGS ${FLAGS}/${target}.include-dirs dirs)
  set(command ${COMPILER})
  if(COMPILER_ID STREQUAL "MSVC")
    list(APPEND command /nologo /Zs ${STANDARD})
    list(TRANSFORM dirs PREPEND /I)
  else()
    list(APPEND command -fsyntax-only ${STANDARD})
    list(TRANSFORM dirs PREPEND -I)
  endif()
  execute_process(COMMAND ${command} ${dirs} ${probe} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output WORKING_DIRECTORY ${WORK})
  string(REPLACE "." "\\." header_pattern "${header}")
  if(allowed AND status EQUAL 0)
    message("ok ${target} may include ${header}")
  elseif(NOT allowed AND NOT status EQUAL 0 AND output MATCHES "${header_pattern}'?: No such file or directory")
    message("ok ${target} cannot include ${header}")
  else()
    math(EXPR failed "${failed} + 1")
    message("FAIL ${target} and ${header} (may include it: ${allowed}; compiler status ${status}):\n${output}")
  endif()
endforeach()
if(failed GREATER 0)
  message(FATAL_ERROR "floors: ${failed} of ${number} probes failed")
endif()
message("floors: ${number} probes, none failed")
