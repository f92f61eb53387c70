# Runs win_tests in its "main" mode in a fresh folder and prints its report; fails on any
# "FAIL" line or a non-zero exit status.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PROGRAM} main ${WORK}/report.txt WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status TIMEOUT 240)
file(READ ${WORK}/report.txt report)
message("${report}")
if(NOT status EQUAL 0 OR report MATCHES "(^|\n)FAIL ")
  message(FATAL_ERROR "windows platform checks failed (exit status ${status})")
endif()
