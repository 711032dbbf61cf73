# Cross build for the device's CPU class: 32-bit ARM, ARMv5TE, soft float, with
# Debian's arm-linux-gnueabi compiler (its C and C++ run-time libraries in
# /usr/arm-linux-gnueabi). QX_ARM_SYSROOT is the folder scripts/setup-arm.sh
# fills with Debian's armel libraries and their headers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(QX_ARM_SYSROOT "" CACHE PATH "The unpacked armel libraries (scripts/setup-arm.sh)")
if(NOT QX_ARM_SYSROOT)
    message(FATAL_ERROR "QX_ARM_SYSROOT is not set: configure through scripts/setup-arm.sh")
endif()
# The checks CMake compiles on the side see the same folders.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QX_ARM_SYSROOT)

set(CMAKE_FIND_ROOT_PATH "${QX_ARM_SYSROOT}" /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's files and puts the sysroot before their paths.
set(ENV{PKG_CONFIG_LIBDIR}
    "${QX_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${QX_ARM_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QX_ARM_SYSROOT}")

# Headers of the multiarch folder (SDL's configuration) come after all others;
# the notes that GCC 7.1 changed how some arguments are passed concern only
# code built by older compilers, of which there is none here.
set(CMAKE_C_FLAGS_INIT "-idirafter ${QX_ARM_SYSROOT}/usr/include/arm-linux-gnueabi")
set(CMAKE_CXX_FLAGS_INIT "-idirafter ${QX_ARM_SYSROOT}/usr/include/arm-linux-gnueabi -Wno-psabi")

# The libraries' own dependencies are found in the sysroot when linking, and
# at run time through the emulator's library path.
set(qx_arm_libdirs "${QX_ARM_SYSROOT}/lib/arm-linux-gnueabi:${QX_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi")
# PulseAudio keeps its common library in a folder of its own.
string(APPEND qx_arm_libdirs ":${QX_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pulseaudio")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${qx_arm_libdirs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${qx_arm_libdirs}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${qx_arm_libdirs}")

# Tests and the programs they start run under qemu as an ARM926 (ARMv5TE).
# QX_PROGRAM_EMULATOR is the command that starts one of this build's programs
# (the tests put it before the programs they start).
find_program(QX_QEMU_ARM qemu-arm REQUIRED)
set(QX_PROGRAM_EMULATOR
    "${QX_QEMU_ARM}" -cpu arm926 -L /usr/arm-linux-gnueabi -E "LD_LIBRARY_PATH=${qx_arm_libdirs}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_PROGRAM_EMULATOR})
