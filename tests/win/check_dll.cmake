# Checks the PE tables of a plug-in DLL with objdump -p:
#   - the export table holds exactly the 23 names of the tests' own list (tests/export_names.h),
#     none decorated (no @N), and the generated .def file the DLL was linked with lists the same;
#   - the only imported DLLs are ones Windows itself ships (KERNEL32, the C runtime).
# Arguments: -DOBJDUMP=... -DDLL=... -DDEF=...
include(${CMAKE_CURRENT_LIST_DIR}/../export_names.cmake)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()

string(FIND "${listing}" "[Ordinal/Name Pointer] Table\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${listing}" ${start} -1 table)
string(FIND "${table}" "\n\n" end)
string(SUBSTRING "${table}" 0 ${end} table)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" rows "${table}")
neocast_names_in(exported "^\n\t\\[ *[0-9]+\\] " rows)

neocast_check_exports(${DLL} "${exported}" ${DEF})

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${listing}")
set(names "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "${DLL} imports ${dll}, which Windows does not ship")
  endif()
  list(APPEND names "${dll}")
endforeach()
message(STATUS "${DLL}: exports exactly the 23 plain names; imports ${names}")
