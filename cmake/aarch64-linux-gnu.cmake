# Cross-compilation for aarch64 Linux devices with Debian's aarch64-linux-gnu toolchain and
# the arm64 multiarch packages (libgtest-dev:arm64, libssl-dev:arm64). Programs built here run
# on the host under qemu-user, which CTest uses to run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Multiarch: the target's libraries under /usr/lib/aarch64-linux-gnu, its arch-specific
# headers under /usr/include/aarch64-linux-gnu, shared headers under /usr/include.
# A device SDK adds its root with -DCMAKE_FIND_ROOT_PATH=DIR.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The loader and the C runtime come from the cross sysroot: the multiarch directory holds a
# libc of another build (from the arm64 packages), whose thread-stack bookkeeping disagrees with
# this loader's, so that a forked child would spin. The sysroot's loader is started as the
# program, rather than found through qemu's -L prefix: -L makes every absolute path the program
# opens resolve inside the sysroot first, "/" included, so that a path walked from "/" one
# component at a time would walk the sysroot. LD_LIBRARY_PATH puts the sysroot's libc, libm,
# libstdc++ and libgcc_s first; the other libraries (libcrypto, libgtest) still come from the
# multiarch directory. The loader stays the last word, so that the program and its arguments
# follow it.
find_program(PRODLINE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PRODLINE_QEMU_AARCH64}
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib
    /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1)

# Installs and packages use the Debian multiarch directory, as a native Debian build would
# (GNUInstallDirs chooses it for native builds only).
set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries")

# pkg-config (which FindOpenSSL asks first) must see the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
