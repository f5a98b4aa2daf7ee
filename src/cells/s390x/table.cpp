// The kernels of IBM Z (s390x). The binary is built for Debian's baseline, the z196, which has no
// vector facility; the kernel that uses it (z13 and later) runs only where the kernel reports it.
// This file itself is built without it, so that the check runs on any such CPU.
#include <sys/auxv.h>

#include "cells/cells.h"
#include "features.h"
#include "s390x.h"

namespace hextext {
namespace {

bool zvector_usable() { return s390x::vector_in(::getauxval(AT_HWCAP)); }

constexpr Kernel kKernels[]{
    kScalarKernel,
    Kernel{"zvector", encode_zvector, zvector_usable},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
