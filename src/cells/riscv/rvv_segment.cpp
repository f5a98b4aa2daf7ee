// The RISC-V vector kernel for CPUs whose register gathers cost an element a cycle (V extension
// 1.0), built with -march=rv64gcv for this file alone: SiFive's 7 series, the X280 and X390, on
// which the kernel of rvv.cpp is slower than the scalar one by llvm-mca's models. Each pass takes
// the bytes of a register group of two, whatever the vector length, and the last, shorter pass
// runs in the same loop at a shorter vector length.
//
// Per pass: each nibble's digit by a compare and an add ('0' plus, above 9, the distance on to
// 'a'), no table lookup, and the three-field segment store (vsseg3e8), which lays out the high
// digits, the low digits and the spaces as whole cells. Those models charge the segment store an
// element a cycle too, but it is the only permutation the pass makes, where the gathers' form
// makes three (docs/performance.md).
#include <riscv_vector.h>

#include <cstdint>

#include "cells/cells.h"
#include "riscv.h"

namespace hextext {
namespace {

// The digit of each nibble in `nibbles`, of vl elements.
vuint8m2_t digits_of(vuint8m2_t nibbles, std::size_t vl) {
  const vuint8m2_t decimal = __riscv_vadd_vx_u8m2(nibbles, '0', vl);
  return __riscv_vadd_vx_u8m2_mu(__riscv_vmsgtu_vx_u8m2_b4(nibbles, 9, vl), decimal, decimal,
                                 'a' - '0' - 10, vl);
}

}  // namespace

void encode_rvv_segment(const unsigned char* in, std::size_t n, char* out) {
  const vuint8m2_t spaces = __riscv_vmv_v_x_u8m2(' ', __riscv_vsetvlmax_e8m2());
  for (std::size_t vl; n != 0; n -= vl, in += vl, out += kCellSize * vl) {
    vl = __riscv_vsetvl_e8m2(n);
    const vuint8m2_t bytes = __riscv_vle8_v_u8m2(in, vl);
    const vuint8m2_t high = digits_of(__riscv_vsrl_vx_u8m2(bytes, 4, vl), vl);
    const vuint8m2_t low = digits_of(__riscv_vand_vx_u8m2(bytes, 0xf, vl), vl);
    __riscv_vsseg3e8_v_u8m2x3(reinterpret_cast<std::uint8_t*>(out),
                              __riscv_vcreate_v_u8m2x3(high, low, spaces), vl);
  }
}

}  // namespace hextext
