# Cross build for arm64 (a Raspberry Pi's Debian, for one) with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 libraries of Debian's multiarch (libtelnet-dev:arm64,
# libncurses-dev:arm64, zlib1g-dev:arm64; the tests' libgtest-dev:arm64, libgmock-dev:arm64).
# tools/setup arm64 installs them. The programs built run here under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Only arm64 libraries and headers: the host's x86-64 ones must never be taken.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# ctest runs the test programs (and gtest_discover_tests lists their cases) through this.
# Their loader and libc are Debian's arm64 ones (libc6:arm64): with the cross toolchain's
# own copy (-L /usr/aarch64-linux-gnu) a child of fork() spins for ever under qemu-user.
find_program(KOVARI_QEMU_AARCH64 qemu-aarch64)
if(KOVARI_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVARI_QEMU_AARCH64})
endif()
