# Compares the dynamic symbols a library defines with the tests' list of expected exports
# (tests/export_names.h), and the generated version script the library was linked with with the
# same list. Arguments: -DLIBRARY=... -DMAP=...
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)

find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
neocast_names_in(actual "^[0-9a-fA-F]* *[A-Za-z] +" lines)
neocast_check_exports(${LIBRARY} "${actual}" ${MAP})
message(STATUS "${LIBRARY}: exactly the 23 exports")
