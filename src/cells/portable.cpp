// The kernels of every architecture without one of its own (RISC-V, ARM with the soft-float ABI):
// the scalar kernel alone, which is correct whatever the byte order.
#include <array>

#include "cells.h"

namespace hextext {
namespace {

constexpr std::array kKernels{kScalarKernel};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
