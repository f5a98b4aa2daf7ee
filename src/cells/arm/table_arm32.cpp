// The kernels of 32-bit ARM with the hard-float ABI (armhf). That ABI promises VFP but not NEON,
// so the NEON kernel runs only where the kernel reports it; this file itself is built without
// NEON, so that the check runs on any such CPU.
#include <sys/auxv.h>

#include "arm.h"
#include "cells/cells.h"
#include "features.h"

namespace hextext {
namespace {

bool neon_usable() { return arm::neon_in(::getauxval(AT_HWCAP)); }

constexpr Kernel kKernels[]{
    kScalarKernel,
    Kernel{"neon", encode_neon32, neon_usable},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
