# prodline_gzip(INPUT OUTPUT): OUTPUT is INPUT compressed as the packages carry their documents
# (gzip -9n: neither the file's name nor its time inside), written when the project is
# configured (again whenever INPUT changes), so that an install finds it whichever targets
# were built.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(prodline_gzip input output)
  get_filename_component(dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${GZIP_PROGRAM} -9nc ${input} OUTPUT_FILE ${output}.new
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${input}: ${result}")
  endif()
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
