// The kernels of 64-bit LoongArch: LSX is in Debian's loong64 baseline, so its kernel needs no
// run-time check, as NEON on AArch64; LASX is not, and its kernel runs only where the kernel
// reports it. This file itself is built for the baseline.
#include <sys/auxv.h>

#include "cells/cells.h"
#include "features.h"
#include "loongarch.h"

namespace hextext {
namespace {

bool lasx_usable() { return loongarch::lasx_in(::getauxval(AT_HWCAP)); }

constexpr Kernel kKernels[]{
    kScalarKernel,
    Kernel{"lsx", encode_lsx, runs_everywhere},
    Kernel{"lasx", encode_lasx, lasx_usable},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
