// The kernels of 64-bit RISC-V. Debian's baseline is rv64gc, without the vector extension, so a V
// kernel runs only where the kernel reports V: in AT_HWCAP, one bit per single-letter extension,
// which Linux sets for V only when the CPU has it and the kernel saves the vector registers. This
// file itself is built for the baseline, so that the check runs on any such CPU.
//
// Of the two V kernels, the segment stores' one (rvv_segment.cpp) is the choice of SiFive's 7
// series, the X280 and X390, and the gathers' one (rvv.cpp) of every other core: by llvm-mca's
// models each is slower than the scalar kernel on the other's cores (docs/performance.md). The core
// is told by riscv_hwprobe's vendor and architecture ids; a kernel without riscv_hwprobe (Linux
// before 6.4), or CPUs whose ids differ, get the gathers' kernel.
#include <asm/hwprobe.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iterator>

#include "cells/cells.h"
#include "features.h"
#include "riscv.h"

namespace hextext {
namespace {

bool has_v() { return riscv::v_in(::getauxval(AT_HWCAP)); }

bool sifive_7_series() {
  riscv_hwprobe ids[]{{RISCV_HWPROBE_KEY_MVENDORID, 0}, {RISCV_HWPROBE_KEY_MARCHID, 0}};
  if (::syscall(__NR_riscv_hwprobe, ids, std::size(ids), 0, nullptr, 0) != 0) return false;
  return riscv::sifive_7_series(ids[0].value, ids[1].value);
}

// The segment stores' kernel runs wherever V does, and is tested there; the gathers' kernel,
// last, is the choice wherever it is offered.
bool rvv_segment_usable() { return has_v(); }
bool rvv_usable() { return has_v() && !sifive_7_series(); }

constexpr Kernel kKernels[]{
    kScalarKernel,
    Kernel{"rvv_segment", encode_rvv_segment, rvv_segment_usable},
    Kernel{"rvv", encode_rvv, rvv_usable},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

}  // namespace hextext
