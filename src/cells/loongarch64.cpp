// The kernels of 64-bit LoongArch: LSX is in Debian's loong64 baseline, so its kernel needs no
// run-time check, as NEON on AArch64.
#include <array>

#include "cells.h"
#include "loongarch.h"

namespace hextext {
namespace {

constexpr std::array kKernels{
    kScalarKernel,
    Kernel{"lsx", encode_lsx, runs_everywhere},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
