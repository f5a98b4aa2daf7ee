# Cross build for another Linux architecture with Debian's cross compiler, one file for all of them:
# HEXTEXT_TARGET is the GNU triple (aarch64-linux-gnu, arm-linux-gnueabihf, s390x-linux-gnu ...),
# which names the compiler (g++-<triple>) and the target's root (/usr/<triple>), and
# HEXTEXT_EMULATOR the qemu-user program that runs what it builds (qemu-aarch64, qemu-arm ...).
# The target's programs (tests, test discovery) run on this machine under that emulator, named
# explicitly: nothing is registered with binfmt_misc.
if(NOT HEXTEXT_TARGET OR NOT HEXTEXT_EMULATOR)
  message(FATAL_ERROR "linux-cross.cmake needs -DHEXTEXT_TARGET=<triple> -DHEXTEXT_EMULATOR=<qemu>")
endif()
# try_compile projects read this file again: they need both too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HEXTEXT_TARGET HEXTEXT_EMULATOR)

set(CMAKE_SYSTEM_NAME Linux)
# The triple's first word: aarch64, arm, i686, powerpc64le, riscv64, s390x, loongarch64 (as a
# native build on loong64 names it too).
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${HEXTEXT_TARGET})
set(CMAKE_C_COMPILER ${HEXTEXT_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${HEXTEXT_TARGET}-g++)

set(HEXTEXT_TARGET_ROOT /usr/${HEXTEXT_TARGET})
set(CMAKE_FIND_ROOT_PATH ${HEXTEXT_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L gives the dynamically linked test binaries the target's loader and shared libraries. Not
# required: a build that only packages runs nothing under it.
find_program(HEXTEXT_EMULATOR_PATH ${HEXTEXT_EMULATOR})
if(HEXTEXT_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HEXTEXT_EMULATOR_PATH} -L ${HEXTEXT_TARGET_ROOT})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    # The code signs its return addresses (-mbranch-protection, cmake/hardening.cmake), and qemu's
    # exact emulation of the architected algorithm (QARMA) made every emulated run about 45%
    # slower; its implementation-defined one signs and checks as well, and costs next to nothing.
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu max,pauth-impdef=on)
  endif()
endif()
