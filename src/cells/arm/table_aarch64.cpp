// The kernels of AArch64: every such CPU has Advanced SIMD, so NEON needs no run-time check.

#include "arm.h"
#include "cells/cells.h"

namespace hextext {
namespace {

constexpr Kernel kKernels[]{
    kScalarKernel,
    Kernel{"neon", encode_neon, runs_everywhere},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
