# Runs one console session and compares it byte for byte with its transcript.
#
#   cmake -DPROGRAM=<exe> -DCASE=<dir>/<name> -DWORK_DIR=<dir> -DACTUAL_DIR=<dir>
#         [-DREGISTRY=<rows file>] [-DWRAPPER="<cmd> <args>"] [-DPRELOAD=<lib>]
#         -P run_transcript.cmake
#
# <name>.in is the standard input, <name>.out the expected standard output,
# <name>.err the expected standard error (empty when the file is missing),
# <name>.args the program's arguments (one line, blank-separated).
#
# Elapsed-time lines ("\n<digits>msec\n") differ from run to run: they are
# compared as "\n<N>msec\n".
#
# With REGISTRY, the expected output may use the placeholders
#   @SUITE_ROWS@      the rows of the suite list, each after a newline
#   @SUITES_TOTAL@    the number of suites
#   @SUITES_TOTAL_8@  the same, right-aligned in 8 columns (run summary)
#   @TESTS_TOTAL_8@   the number of checks of all suites, in 8 columns
# all derived from the rows file: the suite list rows as printed, one a line.

foreach(required PROGRAM CASE WORK_DIR ACTUAL_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_transcript.cmake: ${required} not set")
  endif()
endforeach()

get_filename_component(name "${CASE}" NAME)

set(arguments "")
if(EXISTS "${CASE}.args")
  file(STRINGS "${CASE}.args" argument_line LIMIT_COUNT 1)
  separate_arguments(arguments UNIX_COMMAND "${argument_line}")
endif()

separate_arguments(wrapper UNIX_COMMAND "${WRAPPER}")
set(command ${wrapper} "${PROGRAM}" ${arguments})
if(PRELOAD)
  set(command "${CMAKE_COMMAND}" -E env "LD_PRELOAD=${PRELOAD}" ${command})
endif()

execute_process(COMMAND ${command}
  INPUT_FILE "${CASE}.in"
  OUTPUT_VARIABLE actual_out
  ERROR_VARIABLE actual_err
  RESULT_VARIABLE status
  WORKING_DIRECTORY "${WORK_DIR}")

string(REGEX REPLACE "\n[0-9]+msec\n" "\n<N>msec\n" actual_out "${actual_out}")

file(READ "${CASE}.out" expected_out)
set(expected_err "")
if(EXISTS "${CASE}.err")
  file(READ "${CASE}.err" expected_err)
endif()

function(right_align number width result)
  string(LENGTH "${number}" length)
  set(text "${number}")
  while(length LESS width)
    set(text " ${text}")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

if(REGISTRY)
  file(STRINGS "${REGISTRY}" rows)
  set(SUITE_ROWS "")
  set(SUITES_TOTAL 0)
  set(tests_total 0)
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^ *[0-9]+\\. .* ([0-9]+)$")
      message(FATAL_ERROR "${REGISTRY}: not a suite list row: '${row}'")
    endif()
    math(EXPR tests_total "${tests_total} + ${CMAKE_MATCH_1}")
    math(EXPR SUITES_TOTAL "${SUITES_TOTAL} + 1")
    string(APPEND SUITE_ROWS "\n${row}")
  endforeach()
  right_align(${SUITES_TOTAL} 8 SUITES_TOTAL_8)
  right_align(${tests_total} 8 TESTS_TOTAL_8)
  string(CONFIGURE "${expected_out}" expected_out @ONLY)
endif()

set(failed FALSE)
if(NOT status STREQUAL "0")
  message(SEND_ERROR "${name}: exit status ${status}, expected 0")
  set(failed TRUE)
endif()
foreach(stream out err)
  if(NOT actual_${stream} STREQUAL expected_${stream})
    set(expected_file "${ACTUAL_DIR}/${name}.expected.std${stream}")
    set(actual_file "${ACTUAL_DIR}/${name}.actual.std${stream}")
    file(WRITE "${expected_file}" "${expected_${stream}}")
    file(WRITE "${actual_file}" "${actual_${stream}}")
    message(SEND_ERROR "${name}: standard ${stream} differs from the transcript; "
      "expected ${expected_file}, got ${actual_file}; difference:")
    # Printed as it is: message() would reflow the lines.
    execute_process(COMMAND diff -u "${expected_file}" "${actual_file}")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${name}: failed")
endif()
