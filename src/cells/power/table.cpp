// The kernels of 64-bit little-endian POWER (ppc64el): its baseline, POWER8, has VSX, so the VSX
// kernel needs no run-time check.

#include "cells/cells.h"
#include "power.h"

namespace hextext {
namespace {

constexpr Kernel kKernels[]{
    kScalarKernel,
    Kernel{"vsx", encode_vsx, runs_everywhere},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
