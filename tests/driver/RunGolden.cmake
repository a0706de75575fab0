# Runs one golden script through the driver and compares its transcript.
#   cmake -DDRIVER=... -DSCRIPT=x.script -DEXPECTED=x.out -DACTUAL=... -DARGS=a;b -P RunGolden.cmake
# A script may add driver options on a line "# driver-args: --calls ..." and
# expect another exit code on a line "# exit: N" (default 0). With the
# environment variable APURFAT_UPDATE_GOLDEN=1 the transcript is written to
# EXPECTED instead of compared.
file(STRINGS ${SCRIPT} header REGEX "^# (driver-args|exit):")
set(extra)
set(expected_rc 0)
foreach(line ${header})
  if(line MATCHES "^# driver-args:(.*)$")
    string(STRIP "${CMAKE_MATCH_1}" args)
    separate_arguments(args UNIX_COMMAND "${args}")
    list(APPEND extra ${args})
  elseif(line MATCHES "^# exit: *([0-9]+)")
    set(expected_rc ${CMAKE_MATCH_1})
  endif()
endforeach()

execute_process(COMMAND ${DRIVER} ${ARGS} ${extra} ${SCRIPT}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)

if("$ENV{APURFAT_UPDATE_GOLDEN}" STREQUAL "1")
  file(WRITE ${EXPECTED} "${out}")
  message(STATUS "wrote ${EXPECTED}")
  return()
endif()

get_filename_component(actual_dir ${ACTUAL} DIRECTORY)
file(MAKE_DIRECTORY ${actual_dir})
file(WRITE ${ACTUAL} "${out}")
if(NOT rc EQUAL expected_rc)
  message(FATAL_ERROR "exit code ${rc}, expected ${expected_rc}\nstderr:\n${err}\nstdout:\n${out}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL} OUTPUT_VARIABLE diff)
  message(FATAL_ERROR "transcript differs from ${EXPECTED}:\n${diff}\nstderr:\n${err}")
endif()
