# Cross build for another Linux architecture with Debian's cross compiler, one file for all of them:
# HEXTEXT_TARGET is the GNU triple (aarch64-linux-gnu, arm-linux-gnueabihf, s390x-linux-gnu ...),
# which names the compiler (g++-<triple>) and the target's root (/usr/<triple>), and
# HEXTEXT_EMULATOR the qemu-user program that runs what it builds (qemu-aarch64, qemu-arm ...).
# The target's programs (tests, test discovery) run on this machine under that emulator, named
# explicitly: nothing is registered with binfmt_misc; i386's run directly where the kernel can.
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
# required: a build that only packages runs nothing under it. HEXTEXT_QEMU is the command, kept
# for the runs on qemu's CPU models where the programs themselves run without it (below).
find_program(HEXTEXT_EMULATOR_PATH ${HEXTEXT_EMULATOR})
set(HEXTEXT_QEMU "")
if(HEXTEXT_EMULATOR_PATH)
  set(HEXTEXT_QEMU ${HEXTEXT_EMULATOR_PATH} -L ${HEXTEXT_TARGET_ROOT})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    # The code signs its return addresses (-mbranch-protection, cmake/hardening.cmake), and qemu's
    # exact emulation of the architected algorithm (QARMA) made every emulated run about 45%
    # slower; its implementation-defined one signs and checks as well, and costs next to nothing.
    list(APPEND HEXTEXT_QEMU -cpu max,pauth-impdef=on)
  endif()
endif()

# qemu-user makes the guest's system calls on the host as a 64-bit process's, so a fault of the
# 32-bit interface the program's own start speaks (an open without O_LARGEFILE, a 64-bit length
# split over two registers) cannot show under it. An x86-64 kernel with its IA32 emulation runs
# i386 programs itself: there they run directly, and qemu-i386 serves only the CPU models. A
# static program of one system call, started here, tells; HEXTEXT_NATIVE_TARGET keeps its answer
# (for a reconfigure and for try_compile's projects, which read this file again). Only on an x86
# host: elsewhere binfmt_misc could hand the program to qemu and pass it for the kernel.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$" AND NOT DEFINED HEXTEXT_NATIVE_TARGET)
  set(hextext_native FALSE)
  if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(hextext_probe ${CMAKE_BINARY_DIR}/CMakeFiles/ia32_probe)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/CMakeFiles)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -static -nostdlib -fno-stack-protector
                            -o ${hextext_probe} ${CMAKE_CURRENT_LIST_DIR}/ia32_probe.c
                    RESULT_VARIABLE hextext_built OUTPUT_QUIET ERROR_QUIET)
    if(hextext_built EQUAL 0)
      execute_process(COMMAND ${hextext_probe} RESULT_VARIABLE hextext_ran OUTPUT_QUIET ERROR_QUIET)
      if(hextext_ran STREQUAL "0")
        set(hextext_native TRUE)
      endif()
    endif()
  endif()
  set(HEXTEXT_NATIVE_TARGET ${hextext_native} CACHE BOOL
      "The kernel runs the target's programs itself: the tests run them without qemu")
endif()
if(DEFINED HEXTEXT_NATIVE_TARGET)
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HEXTEXT_NATIVE_TARGET)
endif()
if(NOT HEXTEXT_NATIVE_TARGET)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HEXTEXT_QEMU})
endif()
