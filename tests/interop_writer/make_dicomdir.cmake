# Makes a DICOMDIR with DCMTK's dcmmkdir over a copy of one sample file:
# a directory whose data set has no SOP class or instance element, only the
# media storage values of its meta group.
# Usage: cmake -DDCMMKDIR=... -DSAMPLE=<file> -DOUT=<dir> -P make_dicomdir.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/IMAGES")
file(COPY_FILE "${SAMPLE}" "${OUT}/IMAGES/IMAGE1")
execute_process(COMMAND "${DCMMKDIR}" --invent +id . IMAGES/IMAGE1
  WORKING_DIRECTORY "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${OUT}/DICOMDIR")
  message(FATAL_ERROR "dcmmkdir failed (${status})")
endif()
