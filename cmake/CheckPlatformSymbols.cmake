# cmake -P: fails when LIBRARY imports a platform call that the library named for its service
# does not define, so that a device build never leaves a symbol for the loader to miss.
# Inputs: NM, LIBRARY, HEADER_DIR, SERVICES (comma-separated) and, per service S,
# S_FILE (its library), S_SETTING (what named it) and S_HEADER (the header of its calls).
cmake_minimum_required(VERSION 3.25)

function(dynamic_symbols file kind out)
  execute_process(COMMAND ${NM} -D --${kind}-only --format=posix ${file}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the dynamic symbols of ${file}: ${error}")
  endif()
  string(REGEX REPLACE "@[^ \n]*" "" listing "${listing}") # symbol versions
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]* [A-Za-z]" entries "${listing}")
  set(names "")
  foreach(entry ${entries})
    string(REGEX REPLACE "^\n?([A-Za-z0-9_]+) ([A-Za-z])$" "\\1;\\2" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 type)
    # Functions and data a dynamic link can bind to; undefined ones are U (or w).
    if(kind STREQUAL "undefined" OR type MATCHES "^[TtWwVviDdBbRr]$")
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The calls a service header declares: a return type at the start of a line, then the name.
function(declared_calls header out)
  file(READ ${header} text)
  string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_ ]*[ *]+[A-Za-z_][A-Za-z0-9_]*\\(" decls "${text}")
  set(names "")
  foreach(decl ${decls})
    string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${decl}")
    list(APPEND names ${name})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no call declared in ${header}")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" SERVICES "${SERVICES}")
dynamic_symbols(${LIBRARY} undefined imports)
set(missing "")
foreach(service ${SERVICES})
  declared_calls(${HEADER_DIR}/${${service}_HEADER} calls)
  dynamic_symbols(${${service}_FILE} defined provided)
  foreach(call ${calls})
    if(call IN_LIST imports AND NOT call IN_LIST provided)
      string(APPEND missing "\n  ${call}: not defined by ${${service}_SETTING} (${${service}_FILE})")
    endif()
  endforeach()
endforeach()
if(missing)
  get_filename_component(name ${LIBRARY} NAME)
  message(FATAL_ERROR "${name} imports platform calls that its platform libraries lack:${missing}")
endif()
