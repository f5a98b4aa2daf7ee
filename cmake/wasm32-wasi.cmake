# Cross build for WebAssembly (wasm32-wasi) with Debian 12's clang 14, wasi-libc and libc++ for
# wasm32 (tools/install-deps.sh wasm). The program, hextext.wasm, runs under any WASI host; here,
# and in the npm package, under Node's node:wasi through packaging/npm/hextext.js, which the tests
# go through (cmake/wasi.js) as the Windows build's go through wine.sh.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Debian installs wasi-libc and libc++ for wasm32 under /usr as a multiarch target, where clang
# finds them without a sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi /usr/include/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/platform)
# CMake's checks link a test program, and a module has nothing to run it by there.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# wasi-libc's libc++ and libc++abi are built without exceptions, and WebAssembly in clang 14 has
# no unwinding: everything, GoogleTest and the tests included, without them.
set(CMAKE_CXX_FLAGS_INIT -fno-exceptions)

find_program(HEXTEXT_NODE node)
if(HEXTEXT_NODE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HEXTEXT_NODE} ${CMAKE_CURRENT_LIST_DIR}/wasi.js)
endif()
