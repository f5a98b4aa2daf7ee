// The kernels of every build without a vector kernel of its own (ARM with the soft-float ABI, and
// RISC-V where the compiler lacks the vector intrinsics): the scalar kernel alone, which is correct
// whatever the byte order.

#include "cells.h"

namespace hextext {
namespace {

constexpr Kernel kKernels[]{kScalarKernel};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
