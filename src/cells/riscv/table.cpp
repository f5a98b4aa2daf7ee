// The kernels of 64-bit RISC-V. Debian's baseline is rv64gc, without the vector extension, so the
// V kernel runs only where the kernel reports V: in AT_HWCAP, one bit per single-letter extension,
// which Linux sets for V only when the CPU has it and the kernel saves the vector registers. This
// file itself is built for the baseline, so that the check runs on any such CPU.
#include <sys/auxv.h>

#include <array>

#include "cells/cells.h"
#include "riscv.h"

namespace hextext {
namespace {

bool rvv_usable() { return (::getauxval(AT_HWCAP) & (1UL << ('V' - 'A'))) != 0; }

constexpr std::array kKernels{
    kScalarKernel,
    Kernel{"rvv", encode_rvv, rvv_usable},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
