// The RISC-V kernels' entry points. Declarations only, like x86.h.
#pragma once

#include <cstddef>

namespace hextext {

// The V extension 1.0, at whatever vector length the CPU has: the kernel of CPUs whose register
// gathers are cheap, and the one of CPUs whose gathers cost an element a cycle.
void encode_rvv(const unsigned char* in, std::size_t n, char* out);
void encode_rvv_segment(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
