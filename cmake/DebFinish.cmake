# Run by CPack after it has written the packages (CPACK_POST_BUILD_SCRIPTS): gives
# each package its Multi-Arch field (CPACK_DEBIAN_MULTIARCH, PACKAGE=VALUE items) and drops
# the postinst and postrm that CPack writes for a library in the multiarch directory, whose
# only work, ldconfig, the package's trigger does.
find_program(DPKG_DEB dpkg-deb REQUIRED)
set(ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$") # another generator's package
    continue()
  endif()
  execute_process(COMMAND ${DPKG_DEB} --field ${deb} Package OUTPUT_VARIABLE package
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(multiarch "")
  foreach(item ${CPACK_DEBIAN_MULTIARCH})
    if(item MATCHES "^${package}=(.+)$")
      set(multiarch ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(multiarch STREQUAL "")
    message(FATAL_ERROR "${package}: no Multi-Arch value in CPACK_DEBIAN_MULTIARCH")
  endif()

  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  if(control MATCHES "(^|\n)Multi-Arch:")
    message(FATAL_ERROR "${package}: CPack wrote a Multi-Arch field")
  endif()
  string(STRIP "${control}" control)
  file(WRITE ${tree}/DEBIAN/control "${control}\nMulti-Arch: ${multiarch}\n")
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(NOT text STREQUAL "${ldconfig_${script}}")
        message(FATAL_ERROR "${package}: a ${script} that does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
