# The linker's export lists, generated at configure time from the one list of exports in
# frame/plugin_api.h (the NEOCAST_EXPORTS macro, one X(return type, name, (parameters)) entry per
# export):
#   NEOCAST_EXPORTS_MAP  the version script for the GNU linker: the names global, all else local;
#   NEOCAST_EXPORTS_DEF  the module-definition file for the Windows linker: the plain names.
# Both are rewritten only when their content changes, so an unchanged list relinks nothing.

set(NEOCAST_EXPORTS_HEADER ${PROJECT_SOURCE_DIR}/frame/plugin_api.h)
set(NEOCAST_EXPORTS_MAP ${PROJECT_BINARY_DIR}/frame/exports.map)
set(NEOCAST_EXPORTS_DEF ${PROJECT_BINARY_DIR}/frame/exports.def)

# A change to the header configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NEOCAST_EXPORTS_HEADER})

# The export names of the header, in the order of the list.
function(neocast_export_names header out)
  file(READ ${header} text)
  # One logical line per directive, then the comments out.
  string(REPLACE "\\\n" " " text "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX MATCH "#define NEOCAST_EXPORTS\\(X\\)[^\n]*" list "${text}")
  if(NOT list)
    message(FATAL_ERROR "${header} defines no NEOCAST_EXPORTS(X) list")
  endif()
  string(REGEX MATCHALL "X\\([^,()]+,[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*," entries "${list}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^X\\([^,()]+,[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*,$" "\\1" name
           "${entry}")
    list(APPEND names ${name})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no export names found in the NEOCAST_EXPORTS list of ${header}")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

neocast_export_names(${NEOCAST_EXPORTS_HEADER} neocast_export_names)
set(map_lines "")
set(def_lines "")
foreach(name IN LISTS neocast_export_names)
  string(APPEND map_lines "    ${name};\n")
  string(APPEND def_lines "    ${name}\n")
endforeach()
file(CONFIGURE OUTPUT ${NEOCAST_EXPORTS_MAP} @ONLY CONTENT
"/* Generated from the NEOCAST_EXPORTS list of frame/plugin_api.h: the exports stay global, every
   other symbol is local. */
{
  global:
@map_lines@  local:
    *;
};
")
file(CONFIGURE OUTPUT ${NEOCAST_EXPORTS_DEF} @ONLY CONTENT
"; Generated from the NEOCAST_EXPORTS list of frame/plugin_api.h: the exports of each plug-in on
; Windows, by their plain names, as GetProcAddress finds them.
EXPORTS
@def_lines@")
unset(map_lines)
unset(def_lines)
