# Reads the expected export names of tests/export_names.h (one X(name, bytes) entry each), for the
# export checks that run as CMake scripts.
set(NEOCAST_EXPECTED_EXPORTS_FILE ${CMAKE_CURRENT_LIST_DIR}/export_names.h)

function(neocast_expected_exports out)
  # Read whole: a list of the file's lines would join each line ending in a backslash with the
  # next one.
  file(READ ${NEOCAST_EXPECTED_EXPORTS_FILE} text)
  string(REGEX MATCHALL "X\\([A-Za-z_][A-Za-z0-9_]*, *[0-9]+\\)" entries "${text}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^X\\(([A-Za-z_][A-Za-z0-9_]*),.*$" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  list(LENGTH names count)
  if(NOT count EQUAL 23)
    message(FATAL_ERROR "${NEOCAST_EXPECTED_EXPORTS_FILE} lists ${count} names, not 23")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Each item of the list named `list_name` with what matches `prefix` (a regular expression) taken
# off, as the list `out`: a tool's listing cut down to the names it lists.
function(neocast_names_in out prefix list_name)
  # Local names of their own: a caller's list may be called anything.
  set(_neocast_names "")
  foreach(_neocast_line IN LISTS ${list_name})
    string(REGEX REPLACE "${prefix}" "" _neocast_name "${_neocast_line}")
    list(APPEND _neocast_names "${_neocast_name}")
  endforeach()
  set(${out} "${_neocast_names}" PARENT_SCOPE)
endfunction()

# Fails unless the names `found` in `where` are exactly the expected ones, and the generated list
# `listed` (a version script or .def file) names the same.
function(neocast_check_exports where found listed)
  neocast_expected_exports(expected)
  list(SORT expected)
  list(SORT found)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exports of ${where}:\n  ${found}\nexpected:\n  ${expected}")
  endif()
  neocast_listed_exports(${listed} names)
  list(SORT names)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "${listed} lists:\n  ${names}\nexpected:\n  ${expected}")
  endif()
endfunction()

# The names of a generated version script (MAP) or module-definition file (DEF), for a check that
# they list what the tests expect.
function(neocast_listed_exports file out)
  if(file MATCHES "\\.def$")
    file(STRINGS ${file} lines REGEX "^ +[A-Za-z_][A-Za-z0-9_]*$")
  else()
    file(STRINGS ${file} lines REGEX "^ +[A-Za-z_][A-Za-z0-9_]*;$")
  endif()
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ ;]" "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
