# Warnings and hardening shared by every target of the project.
add_compile_options(-Wall -Wextra -Werror -fstack-protector-strong)
# DWARF 4, which Debian's valgrind reads (not clang 14's default DWARF 5), so that the
# coverage build also runs the suites under memcheck.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fdebug-default-version=4)
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(_FORTIFY_SOURCE=3)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)

if(PRODLINE_SANITIZE)
  add_compile_options(-fsanitize=${PRODLINE_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PRODLINE_SANITIZE})
endif()
