# The platform services libprodline.so links: the host stand-ins of platform/sim
# (PRODLINE_PLATFORM=sim, the default), or the device's own libraries, one setting per
# service (PRODLINE_PLATFORM=device). A setting holds a full path, a library name (found
# with find_library; in a cross build under the root paths, to which -DCMAKE_FIND_ROOT_PATH=SDK
# adds one) or an imported target defined before this project (e.g. in a file given with
# -DCMAKE_PROJECT_INCLUDE=...). One library may serve several services.
set(PRODLINE_PLATFORM_SERVICES LOG PARAM BOUNDS OEMINFO SECURITY)
set(PRODLINE_PLATFORM_LOG_ABOUT "log service")
set(PRODLINE_PLATFORM_PARAM_ABOUT "system-parameter service")
set(PRODLINE_PLATFORM_BOUNDS_ABOUT "bounds-checked memory functions")
set(PRODLINE_PLATFORM_OEMINFO_ABOUT "OEM-info store")
set(PRODLINE_PLATFORM_SECURITY_ABOUT "security service")
# The header of platform/include/prodline_platform that declares each service's calls.
set(PRODLINE_PLATFORM_LOG_HEADER log_service.h)
set(PRODLINE_PLATFORM_PARAM_HEADER param_service.h)
set(PRODLINE_PLATFORM_BOUNDS_HEADER bounds_checked.h)
set(PRODLINE_PLATFORM_OEMINFO_HEADER oeminfo_store.h)
set(PRODLINE_PLATFORM_SECURITY_HEADER security_service.h)

# The host stand-ins export generic names (memcpy_s, GetParameter): they are installed into a
# private directory beside the library, in no other program's library search path, and the
# library and the tool reach them through their RUNPATH.
set(PRODLINE_SIMDIR_NAME prodline)
set(PRODLINE_INSTALL_SIMDIR ${CMAKE_INSTALL_LIBDIR}/${PRODLINE_SIMDIR_NAME})

foreach(service ${PRODLINE_PLATFORM_SERVICES})
  set(PRODLINE_PLATFORM_${service} "" CACHE STRING
      "With PRODLINE_PLATFORM=device: the library of the ${PRODLINE_PLATFORM_${service}_ABOUT}")
endforeach()

if(PRODLINE_PLATFORM STREQUAL "device")
  set(unnamed "")
  foreach(service ${PRODLINE_PLATFORM_SERVICES})
    if(PRODLINE_PLATFORM_${service} STREQUAL "")
      string(APPEND unnamed "\n  PRODLINE_PLATFORM_${service} (${PRODLINE_PLATFORM_${service}_ABOUT})")
    endif()
  endforeach()
  if(unnamed)
    message(FATAL_ERROR "PRODLINE_PLATFORM=device needs the device library of every platform "
                        "service; not named:${unnamed}")
  endif()
  foreach(option PRODLINE_BUILD_TESTS PRODLINE_BUILD_BENCH PRODLINE_BUILD_FUZZ)
    if(${option})
      message(FATAL_ERROR "${option} needs the host stand-ins (PRODLINE_PLATFORM=sim); "
                          "turn it off for a device build")
    endif()
  endforeach()
elseif(PRODLINE_PLATFORM STREQUAL "sim")
  foreach(service ${PRODLINE_PLATFORM_SERVICES})
    if(NOT PRODLINE_PLATFORM_${service} STREQUAL "")
      message(WARNING "PRODLINE_PLATFORM_${service} is ignored with PRODLINE_PLATFORM=sim")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "PRODLINE_PLATFORM must be sim or device, not '${PRODLINE_PLATFORM}'")
endif()

# What a service's setting names, as <out>_LINK (for target_link_libraries) and <out>_FILE
# (the library file, possibly a generator expression).
function(prodline_resolve_platform_library service out)
  set(value "${PRODLINE_PLATFORM_${service}}")
  set(setting "PRODLINE_PLATFORM_${service}=${value}")
  if(TARGET "${value}")
    get_target_property(type "${value}" TYPE)
    if(NOT type MATCHES "^(SHARED|UNKNOWN)_LIBRARY$")
      message(FATAL_ERROR "${setting}: the target must be a shared library, not ${type}")
    endif()
    set(file "$<TARGET_FILE:${value}>")
  elseif(IS_ABSOLUTE "${value}")
    if(NOT EXISTS "${value}" OR IS_DIRECTORY "${value}")
      message(FATAL_ERROR "${setting}: no such library file")
    endif()
    get_filename_component(value "${value}" REALPATH) # one library named twice links once
    set(file "${value}")
  else()
    find_library(found NAMES "${value}" NO_CACHE)
    if(NOT found)
      message(FATAL_ERROR "${setting}: no library of that name found; give its full path, "
                          "its directory in CMAKE_LIBRARY_PATH or its root in CMAKE_FIND_ROOT_PATH")
    endif()
    get_filename_component(value "${found}" REALPATH)
    set(file "${value}")
  endif()
  set(${out}_LINK "${value}" PARENT_SCOPE)
  set(${out}_FILE "${file}" PARENT_SCOPE)
endfunction()

# Links the library target against the chosen platform libraries and checks, after every
# link, that each platform call it imports is defined by the library named for its service.
# Each service's library is also the target prodline_platform_<service> (e.g.
# prodline_platform_oeminfo), for a program that calls the service itself.
function(prodline_link_platform target)
  set(links "")
  set(check_args "")
  foreach(service ${PRODLINE_PLATFORM_SERVICES})
    string(TOLOWER ${service} name)
    if(PRODLINE_PLATFORM STREQUAL "sim")
      set(lib_LINK plsim_${name})
      set(lib_FILE "$<TARGET_FILE:plsim_${name}>")
      set(setting "plsim_${name}")
    else()
      prodline_resolve_platform_library(${service} lib)
      set(setting "PRODLINE_PLATFORM_${service}")
    endif()
    list(APPEND links "${lib_LINK}")
    add_library(prodline_platform_${name} INTERFACE)
    target_link_libraries(prodline_platform_${name} INTERFACE prodline_platform_headers
                          ${lib_LINK})
    list(APPEND check_args "-D${service}_FILE=${lib_FILE}" "-D${service}_SETTING=${setting}"
         "-D${service}_HEADER=${PRODLINE_PLATFORM_${service}_HEADER}")
  endforeach()
  list(REMOVE_DUPLICATES links)
  target_link_libraries(${target} PRIVATE ${links})
  set(PRODLINE_PLATFORM_LINKS "${links}" PARENT_SCOPE)
  # The directories that hold them (generator expressions for targets), where dpkg-shlibdeps
  # and a consumer's linker find what the library needs.
  set(dirs "")
  foreach(link ${links})
    if(TARGET ${link})
      list(APPEND dirs "$<TARGET_FILE_DIR:${link}>")
    else()
      get_filename_component(dir "${link}" DIRECTORY)
      list(APPEND dirs "${dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(PRODLINE_PLATFORM_LIBRARY_DIRS "${dirs}" PARENT_SCOPE)
  set_property(GLOBAL PROPERTY PRODLINE_PLATFORM_LIBRARY_DIRS "${dirs}") # for the packaging

  if(NOT CMAKE_NM)
    message(FATAL_ERROR "the platform symbol check needs nm (CMAKE_NM)")
  endif()
  string(REPLACE ";" "," services "${PRODLINE_PLATFORM_SERVICES}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DLIBRARY=$<TARGET_FILE:${target}>"
            "-DHEADER_DIR=${PROJECT_SOURCE_DIR}/platform/include/prodline_platform"
            -DSERVICES=${services} ${check_args}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckPlatformSymbols.cmake
    VERBATIM)
endfunction()
