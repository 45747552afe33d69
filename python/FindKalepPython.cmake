# Finds what the Python package needs: the interpreter (Debian's
# /usr/bin/python3 unless Python3_EXECUTABLE says otherwise) with its
# development files and numpy, and pybind11's CMake package. Sets
# KALEP_PYTHON_FOUND; a sanitizer build never builds the module.
set(KALEP_PYTHON_FOUND OFF)
if(NOT KALEP_SANITIZE)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the package is built for")
  endif()
  find_package(Python3 QUIET COMPONENTS Interpreter Development.Module NumPy)
  if(Python3_FOUND)
    # pybind11 finds the same interpreter through FindPython.
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 CONFIG QUIET)
    if(pybind11_FOUND)
      set(KALEP_PYTHON_FOUND ON)
    endif()
  endif()
endif()
