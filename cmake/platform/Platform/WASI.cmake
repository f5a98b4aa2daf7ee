# CMake 3.25 knows no WASI: what cmake/wasm32-wasi.cmake's builds need of a platform, a module's
# suffix. Everything is linked statically; there are no shared libraries.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
