# Holds the station (station/) apart from the tool: no file of it includes a header that only
# tools/ holds, and none of its CMake lists names tools/ or the tool's targets, so that a
# second front end takes the station without the command line's frame. Run as
#   cmake -DROOT=<source directory> -P station_apart_test.cmake
# An include resolves outside tools/ when it names a file beside the including one, from the
# top, or at the end of the path of a header of lib/, include/, src/, platform/ or station/.
set(homes lib include src platform station)
set(outside "")
foreach(home ${homes})
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${home}/*.h ${ROOT}/${home}/*.hpp)
  list(APPEND outside ${found})
endforeach()
file(GLOB_RECURSE tool_headers RELATIVE ${ROOT} ${ROOT}/tools/*.h ${ROOT}/tools/*.hpp)

# Whether name is the whole of a path of paths, or its end after a "/".
function(ends_one_of name paths result)
  foreach(path ${paths})
    if(path STREQUAL name OR path MATCHES "/${name}$")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

set(faults "")
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/station/*.c ${ROOT}/station/*.cpp
     ${ROOT}/station/*.h ${ROOT}/station/*.hpp)
foreach(source ${sources})
  get_filename_component(dir ${source} DIRECTORY)
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" name "${line}")
    string(REGEX REPLACE "([][+.*?^$()|\\\\])" "\\\\\\1" pattern "${name}")
    ends_one_of("${pattern}" "${tool_headers}" in_tools)
    ends_one_of("${pattern}" "${outside}" elsewhere)
    if(EXISTS ${ROOT}/${dir}/${name} OR EXISTS ${ROOT}/${name})
      set(elsewhere TRUE)
    endif()
    if(name MATCHES "^(\\.\\./)*tools/" OR (in_tools AND NOT elsewhere))
      list(APPEND faults "${source} includes \"${name}\" of tools/")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE lists RELATIVE ${ROOT} ${ROOT}/station/CMakeLists.txt ${ROOT}/station/*.cmake)
foreach(list_file ${lists})
  file(STRINGS ${ROOT}/${list_file} named REGEX "tools/|prodline_tool")
  foreach(line ${named})
    list(APPEND faults "${list_file} names the tool: ${line}")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "the station reaches into the tool:\n  ${faults}")
endif()
