# Compares the dynamic symbols a library defines with the tests' list of expected exports
# (tests/export_names.h), and the generated version script the library was linked with with the
# same list. Arguments: -DLIBRARY=... -DMAP=...
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)
neocast_expected_exports(expected)
list(SORT expected)

find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND actual "${name}")
endforeach()
list(SORT actual)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${actual}\nexpected:\n  ${expected}")
endif()
neocast_listed_exports(${MAP} mapped)
list(SORT mapped)
if(NOT mapped STREQUAL expected)
  message(FATAL_ERROR "the version script ${MAP} lists:\n  ${mapped}\nexpected:\n  ${expected}")
endif()
message(STATUS "${LIBRARY}: exactly the 23 exports")
