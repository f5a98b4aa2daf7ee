// The kernels of AArch64: every such CPU has Advanced SIMD, so NEON needs no run-time check.
#include <array>

#include "arm.h"
#include "cells/cells.h"

namespace hextext {
namespace {

constexpr std::array kKernels{
    kScalarKernel,
    Kernel{"neon", encode_neon, runs_everywhere},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
