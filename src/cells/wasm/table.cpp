// The kernels of WebAssembly: an engine that runs the module runs every instruction in it, SIMD128
// included, so the SIMD128 kernel needs no run-time check (src/cells/wasm/CMakeLists.txt).

#include "cells/cells.h"
#include "wasm.h"

namespace hextext {
namespace {

constexpr Kernel kKernels[]{
    kScalarKernel,
    Kernel{"simd128", encode_simd128, runs_everywhere},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
