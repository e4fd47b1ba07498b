# Run by CPack after it has written the packages (CPACK_POST_BUILD_SCRIPTS): gives
# each package its Multi-Arch field (CPACK_DEBIAN_MULTIARCH, PACKAGE=VALUE items) and drops
# the postinst and postrm that CPack writes for a library in the multiarch directory, whose
# only work, ldconfig, the package's trigger does. Every file of a package takes the source's
# date, SOURCE_DATE_EPOCH (given, or else the last commit's time), so that one source makes
# the same packages whenever it is built.
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(FIND find REQUIRED)
find_program(TOUCH touch REQUIRED)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_program(GIT git REQUIRED)
  execute_process(COMMAND ${GIT} -C ${CPACK_PRODLINE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE source_date OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_VARIABLE git_error)
  if(NOT git_result EQUAL 0)
    message(FATAL_ERROR "no SOURCE_DATE_EPOCH and no commit to take it from in "
                        "${CPACK_PRODLINE_SOURCE_DIR}: ${git_error}")
  endif()
endif()
if(NOT source_date MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '${source_date}' is no number of seconds")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${source_date}) # dpkg-deb's own: the ar members' time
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
  # The directories' modes as the packaging policy has them, whatever the builder's umask.
  execute_process(COMMAND ${FIND} ${tree} -type d -exec chmod 0755 {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${FIND} ${tree} -exec ${TOUCH} -h -d @${source_date} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
