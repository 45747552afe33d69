# Runs kalep_order_cost under callgrind in ascending, descending and
# scattered tag order, for adding to an item and for reading a file, and
# fails when a run costs more than MAX_RATIO (descending) or
# MAX_SCATTERED_RATIO times the instructions of the ascending one.
# Instruction counts do not depend on the machine's load, so the bound
# cannot flake; a quadratic insertion at N = 100,000 costs hundreds of times
# the ascending run.
#
#   cmake -DVALGRIND=... -DPROGRAM=... -DN=... -DMAX_RATIO=... -DMAX_SCATTERED_RATIO=...
#         -DWORK_DIR=... -P order_cost.cmake

foreach(kind add read)
  foreach(order ascending descending scattered)
    set(out ${WORK_DIR}/callgrind.order_cost.${kind}.${order})
    execute_process(
      COMMAND ${VALGRIND} --tool=callgrind --toggle-collect=*measuredWork*
              --callgrind-out-file=${out} ${PROGRAM} ${kind} ${order} ${N}
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${kind} ${order}: kalep_order_cost failed (${status}):\n${errors}")
    endif()
    file(STRINGS ${out} totals REGEX "^totals: ")
    file(REMOVE ${out})
    string(REGEX MATCH "[0-9]+" instructions "${totals}")
    if(NOT instructions)
      message(FATAL_ERROR "${kind} ${order}: no instruction total in the callgrind output")
    endif()
    set(${kind}_${order} ${instructions})
  endforeach()
  message(STATUS "${kind}, N = ${N}: ascending ${${kind}_ascending}, descending ${${kind}_descending}, "
                 "scattered ${${kind}_scattered} instructions")
  foreach(order descending scattered)
    set(ratio ${MAX_RATIO})
    if(order STREQUAL "scattered")
      set(ratio ${MAX_SCATTERED_RATIO})
    endif()
    math(EXPR bound "${${kind}_ascending} * ${ratio}")
    if(${kind}_${order} GREATER bound)
      message(FATAL_ERROR "${kind} in ${order} order costs ${${kind}_${order}} instructions, "
                          "more than ${ratio} times the ${${kind}_ascending} of ascending order")
    endif()
  endforeach()
endforeach()
