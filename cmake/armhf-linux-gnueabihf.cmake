# Cross build for the unit's 32-bit ARM (Cortex-A9, hard float) with Debian's cross
# compilers and the :armhf development packages installed beside the host's (multiarch).
#   cmake -S . -B build/arm -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-linux-gnueabihf.cmake
# Tests run through qemu-user; scripts/test-arm.sh does all of it on a fresh machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QX_ARM_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${QX_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QX_ARM_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QX_ARM_TRIPLET})

# Libraries, headers and CMake packages only of the target; programs (moc, pkg-config,
# the emulator) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's .pc files only; PKG_CONFIG_PATH may add folders in front (packages that are
# unpacked into the build rather than installed).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QX_ARM_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Plain qemu-arm: the programs find the :armhf C library through its own loader. Pointing
# the emulator at the cross compiler's library folder (-L) mixes that loader with the
# :armhf libc and breaks thread creation.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
