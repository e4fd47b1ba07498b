# Debian packages with CPack (cpack -G DEB in a build tree): one per install component.
#   device build         sim build
#   libprodline1         libprodline1-sim       the library (component runtime)
#   libprodline-dev      libprodline-sim-dev    header, .so link, CMake package, .pc (dev)
#   prodline             prodline-sim           the tool, its manual page, completion (tool)
#                        prodline-sim-platform  the host stand-ins of the platform services (sim)
# The two builds' packages differ in contents and needs, so they have names of their own and
# one repository holds both: each sim package is a variant of the device one, which it
# provides, conflicts with and replaces, so that a program built on a host runs on a device,
# and a device, which installs its own packages, never takes a stand-in. Configure with
# CMAKE_INSTALL_PREFIX=/usr for the multiarch library directory (the package presets do).
set(PRODLINE_PACKAGE_MAINTAINER
    "Seed a95d5653 maintainers <maintainers@users.noreply.c-seed-a95d5653.example>" CACHE STRING
    "Maintainer of the Debian packages (control files, changelog, copyright)")
set(PRODLINE_PACKAGE_REVISION 1 CACHE STRING "Debian revision of the packages' version")
# A device build's platform libraries come from the device's own packages, which
# dpkg-shlibdeps may not know: name them here (e.g. "libdevlog2, libdevsec1").
set(PRODLINE_PACKAGE_PLATFORM_DEPENDS "" CACHE STRING
    "With PRODLINE_PLATFORM=device: the runtime package's dependencies on the platform packages")

set(debian_version ${PROJECT_VERSION}-${PRODLINE_PACKAGE_REVISION})
set(runtime_package libprodline${PROJECT_VERSION_MAJOR})
set(device_package_of_runtime ${runtime_package})
set(device_package_of_dev libprodline-dev)
set(device_package_of_tool prodline)
set(package_of_sim prodline-sim-platform)
set(components runtime dev)
if(PRODLINE_BUILD_TOOLS)
  list(APPEND components tool)
endif()
if(PRODLINE_PLATFORM STREQUAL "sim")
  list(APPEND components sim)
  set(package_of_runtime ${runtime_package}-sim)
  set(package_of_dev libprodline-sim-dev)
  set(package_of_tool prodline-sim)
  foreach(component runtime dev tool)
    string(TOUPPER ${component} upper)
    set(device_package ${device_package_of_${component}})
    set(CPACK_DEBIAN_${upper}_PACKAGE_PROVIDES "${device_package} (= ${debian_version})")
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONFLICTS ${device_package})
    set(CPACK_DEBIAN_${upper}_PACKAGE_REPLACES ${device_package})
  endforeach()
else()
  foreach(component runtime dev tool)
    set(package_of_${component} ${device_package_of_${component}})
  endforeach()
endif()

# Every package carries the project's copyright and the packages' changelog in its
# documentation directory, with the maintainer of the one setting.
set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${packaging_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${packaging_dir}/changelog @ONLY)
prodline_gzip(${packaging_dir}/changelog ${packaging_dir}/changelog.Debian.gz)
# Each package tells lintian what stays on purpose: the packages are for a factory's own
# repository, not Debian's archive, so their first upload closes no request for packaging;
# the sim library is a variant named after the device's, as Debian's variants are.
foreach(component ${components})
  set(package ${package_of_${component}})
  install(FILES ${packaging_dir}/copyright ${packaging_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  set(overrides "${package}: initial-upload-closes-no-bugs\n")
  if(component STREQUAL "runtime" AND NOT package STREQUAL "${runtime_package}")
    string(APPEND overrides "${package}: package-name-doesnt-match-sonames ${runtime_package}\n")
  endif()
  # The signing service's units use what only systemd gives (socket activation, a dynamic
  # user, credentials): there is no init.d script to give beside them.
  if(component STREQUAL "tool" AND PRODLINE_STATION_SERVE_BUILT)
    string(APPEND overrides "${package}: package-supports-alternative-init-but-no-init.d-script\n")
  endif()
  file(WRITE ${packaging_dir}/lintian/${package} "${overrides}")
  install(FILES ${packaging_dir}/lintian/${package}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME prodline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PRODLINE_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE prodline)
set(CPACK_PACKAGE_CONTACT "${PRODLINE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "prodline developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# At packaging time: each package has its own synopsis (below); dpkg-shlibdeps reads a
# foreign architecture's binaries with that architecture's objdump, and finds the libraries
# that are not the system's in their own directories: the stand-ins in their package's
# staging directory, or the device's platform libraries where the build found them.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack-project.cmake)
set(staging "\${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/\${CPACK_SYSTEM_NAME}/DEB/\${CPACK_PACKAGE_FILE_NAME}")
set(private_dirs "\"${staging}/runtime/usr/${CMAKE_INSTALL_LIBDIR}\"")
if(PRODLINE_PLATFORM STREQUAL "sim")
  string(APPEND private_dirs " \"${staging}/sim/usr/${PRODLINE_INSTALL_SIMDIR}\"")
else()
  get_property(platform_dirs GLOBAL PROPERTY PRODLINE_PLATFORM_LIBRARY_DIRS)
  foreach(dir ${platform_dirs})
    string(APPEND private_dirs " \"${dir}\"")
  endforeach()
endif()
string(CONCAT project_config "unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)\n"
       "set(ENV{DEB_HOST_ARCH} \"${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\")\n"
       "set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${private_dirs})\n")
file(GENERATE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT "${project_config}")

set(version_pin "(= ${debian_version})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION libs)
# What the packages need of each other; shlibdeps adds the system libraries.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${package_of_runtime} ${version_pin}")
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${package_of_runtime} ${version_pin}")
if(PRODLINE_PLATFORM STREQUAL "sim")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${package_of_sim} ${version_pin}")
  string(APPEND CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS ", ${package_of_sim} ${version_pin}")
elseif(PRODLINE_PACKAGE_PLATFORM_DEPENDS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${PRODLINE_PACKAGE_PLATFORM_DEPENDS}")
endif()

# The symbols file of the library's package: every name that the version script exports, in
# its version node, since the first version.
function(prodline_write_symbols map out)
  file(READ ${map} text)
  if(NOT text MATCHES "^([A-Za-z0-9_.]+) *{")
    message(FATAL_ERROR "${map}: no version node")
  endif()
  set(node ${CMAKE_MATCH_1})
  string(REGEX REPLACE ".*global:(.*)local:.*" "\\1" globals "${text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${globals}")
  list(SORT names)
  string(CONCAT lines "libprodline.so.${PROJECT_VERSION_MAJOR} ${runtime_package} #MINVER#\n"
         "* Build-Depends-Package: ${device_package_of_dev}\n")
  string(APPEND lines " ${node}@${node} 1.0.0\n")
  foreach(name ${names})
    string(APPEND lines " ${name}@${node} 1.0.0\n")
  endforeach()
  file(WRITE ${out} "${lines}")
endfunction()

# The library's package declares what it provides (shlibs, and a symbols file written from
# its version script) and lets dpkg run ldconfig through its trigger. The stand-ins live in a
# private directory that ldconfig never reads and no other package links against, so their
# package declares nothing.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF) # CPack would give it to every package
set(shlibs ${PROJECT_BINARY_DIR}/packaging/shlibs)
file(WRITE ${shlibs} "libprodline ${PROJECT_VERSION_MAJOR} ${runtime_package} (>= ${PROJECT_VERSION})\n")
set(symbols ${PROJECT_BINARY_DIR}/packaging/symbols)
prodline_write_symbols(${PROJECT_SOURCE_DIR}/src/prodline.map ${symbols})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/triggers ${shlibs} ${symbols})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack writes no Multi-Arch field, and gives a library in the multiarch directory postinst
# and postrm scripts calling ldconfig beside the trigger: the packages are finished after it.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebFinish.cmake)
set(CPACK_PRODLINE_SOURCE_DIR ${PROJECT_SOURCE_DIR}) # where DebFinish takes the source's date
set(CPACK_DEBIAN_MULTIARCH "${package_of_runtime}=same;${package_of_dev}=same;${package_of_sim}=same;${package_of_tool}=foreign")

# Each package's own synopsis (first line) and description; CPack would put the project's
# summary before each, so the packaging-time file unsets it.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "factory-line support library
libprodline verifies signed factory commands, keeps factory flags in the
device's OEM-info record store, probes the platform, reads GPIO pins and
device nodes, and converts hex text, for factory test applications on Linux
phones and tablets.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "factory-line support library - development files
The header of libprodline's C interface, the .so link, a CMake package
(find_package(prodline), target prodline::prodline) and a pkg-config file.")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "factory-line commands for devices and stations
prodline runs the library's probes, command verification, factory flags, GPIO
and port access on a device, and signs factory commands and decodes log
records on a station; with its manual page and bash completion.")
set(CPACK_DEBIAN_SIM_DESCRIPTION "host stand-ins for the factory-line platform services
Shared libraries that play a device's log service, system parameters, OEM-info
store, security service and bounds-checked memory functions on a PC, with
their state in one directory, so that libprodline and its tool run on a host.")
# A sim package says so in its synopsis and why it is no device's.
if(PRODLINE_PLATFORM STREQUAL "sim")
  foreach(component runtime dev tool)
    string(TOUPPER ${component} upper)
    set(description "${CPACK_DEBIAN_${upper}_DESCRIPTION}")
    string(FIND "${description}" "\n" end)
    string(SUBSTRING "${description}" 0 ${end} synopsis)
    string(SUBSTRING "${description}" ${end} -1 body)
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${synopsis} (host stand-ins)${body}
.
This variant runs on the host stand-ins of ${package_of_sim}, on a PC; a
device installs ${device_package_of_${component}} of a device build instead.")
  endforeach()
endif()
include(CPack)
