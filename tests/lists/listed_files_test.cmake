# Holds a named list of files to the files on disk: run as
#   cmake -DDIR=<directory> -DPATTERNS=<globs> -DLISTED=<names> -P listed_files_test.cmake
# with the globs and the names each separated by "|",
# and fails, naming them, on a file that matches a glob but is not listed (it would be left out
# of the build or the tests without a word) or one that is listed but gone.
string(REPLACE "|" ";" PATTERNS "${PATTERNS}")
string(REPLACE "|" ";" LISTED "${LISTED}")
set(on_disk "")
foreach(pattern ${PATTERNS})
  file(GLOB found RELATIVE ${DIR} ${DIR}/${pattern})
  list(APPEND on_disk ${found})
endforeach()
set(unlisted ${on_disk})
list(REMOVE_ITEM unlisted ${LISTED})
set(missing ${LISTED})
if(on_disk)
  list(REMOVE_ITEM missing ${on_disk})
endif()
if(unlisted OR missing)
  message(FATAL_ERROR "${DIR}: not listed: ${unlisted}; listed but not there: ${missing}")
endif()
