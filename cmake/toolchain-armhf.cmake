# Cross-build for the register's board (32-bit ARM, hard float) with the
# distribution's armhf cross compiler:
#   cmake -S . -B build-arm --toolchain cmake/toolchain-armhf.cmake
# Test programs run under qemu-arm user-mode emulation with the armhf sysroot,
# so ctest and test discovery work on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(KKT_ARM_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${KKT_ARM_SYSROOT})

# Headers, libraries and packages of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH ${KKT_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No GoogleTest package for armhf: build it from the distribution's sources.
set(KKT_GTEST_SOURCE /usr/src/googletest CACHE PATH "")
set(KKT_PC_SIDE OFF CACHE BOOL "")

# Every function and object in its own section, and the linker drops what
# nothing reaches: the board's flash is small (about 6 % of kktd is unused
# library code otherwise).
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
# -Wno-psabi: GCC's notes that the parameter passing of some types changed in
# GCC 7 concern only code mixed with objects of older compilers, which the
# board never has; they would bury the build's real output.
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections -Wno-psabi")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

# Optimised for size: the register spends nearly all of a receipt waiting on
# its lines, so -O3's extra speed buys nothing, while -Os halves the binary.
# (In the cache, so CMake's own -O3 is not appended.)
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "")
# The firmware throws and catches nothing (its failures are results): without
# the unwind tables kktd is 26 KB smaller. The tests keep exceptions.
set(KKT_FIRMWARE_CXX_FLAGS "-fno-exceptions" CACHE STRING "")
