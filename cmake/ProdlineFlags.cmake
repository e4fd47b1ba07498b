# Warnings and hardening shared by every target of the project. Warnings stop the build only
# when asked (the presets, and so CI, ask): a packager's or a parent project's newer compiler
# may warn where ours does not.
option(PRODLINE_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -fstack-protector-strong)
if(PRODLINE_WERROR)
  add_compile_options(-Werror)
endif()
# DWARF 4, which Debian's valgrind reads (not clang 14's default DWARF 5), so that the
# coverage build also runs the suites under memcheck.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fdebug-default-version=4)
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(_FORTIFY_SOURCE=3)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)

# One source builds the same bytes wherever it lies: the paths written into the objects
# (__FILE__, debug information) are relative to the trees, and the build tree's search paths
# are relative to each binary ($ORIGIN), so that no build path reaches the bytes that the
# linker hashes into the build id, which the log dictionary id is taken from. The coverage
# preset keeps the paths whole, for llvm-cov to find the sources that its mapping names.
option(PRODLINE_MAP_BUILD_PATHS "Write the source and build trees' paths relative into the binaries" ON)
if(PRODLINE_MAP_BUILD_PATHS)
  # The build tree is mapped last: a compiler takes the last match, and the build tree may lie
  # inside the source tree.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

if(PRODLINE_SANITIZE)
  add_compile_options(-fsanitize=${PRODLINE_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PRODLINE_SANITIZE})
endif()
