// The kernels of x86, 32- and 64-bit alike. The binary is built for the architecture's baseline;
// each vector kernel runs only where the CPU reports its instruction set.

#include "cells/cells.h"
#include "x86.h"

namespace hextext {
namespace {

constexpr Kernel kKernels[]{
    kScalarKernel,
    Kernel{"ssse3", encode_ssse3, ssse3_usable},
    Kernel{"avx2", encode_avx2, avx2_usable},
    Kernel{"avx512", encode_avx512, avx512_usable},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
