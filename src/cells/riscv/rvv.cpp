// The RISC-V vector kernel (V extension 1.0), built with -march=rv64gcv for this file alone. Each
// pass takes as many bytes as one vector register holds, 16 at the smallest vector length (128
// bits), 128 at 1024, and the last, shorter pass runs in the same loop at a shorter vector
// length, so no scalar tail is needed.
//
// Per pass: the two digits of each byte from a table lookup (vrgather), zipped into digit pairs
// by a widening multiply-add, then spread into cells by one more gather (vrgatherei16) over a
// register group of four, the spaces merged in, and one unit-stride store. The three-field segment
// store (vsseg3e8), which lays out whole cells by itself, is the obvious form, but llvm-mca's
// models of SiFive's P670 and X280 both cost it at one element a cycle or worse: on the P670 that
// form is slower than the scalar kernel (docs/performance.md).
#include <riscv_vector.h>

#include <cstdint>

#include "cells/cells.h"
#include "riscv.h"

namespace hextext {

void encode_rvv(const unsigned char* in, std::size_t n, char* out) {
  const std::size_t group = __riscv_vsetvlmax_e8m4();
  // Output char j is char j % 3 of the cell of byte j / 3: digit pair char 2 * (j / 3) + j % 3,
  // or the space where j % 3 is 2. In 16 bits, as the gather's indices, since a pass writes up to
  // 384 chars at a vector length of 1024 bits (and more beyond).
  const vuint16m8_t j = __riscv_vid_v_u16m8(group);
  const vuint16m8_t cell = __riscv_vdivu_vx_u16m8(j, kCellSize, group);
  const vuint16m8_t place = __riscv_vnmsac_vx_u16m8(j, kCellSize, cell, group);
  const vuint16m8_t spread =
      __riscv_vadd_vv_u16m8(__riscv_vadd_vv_u16m8(cell, cell, group), place, group);
  const vbool2_t spaces = __riscv_vmseq_vx_u16m8_b2(place, 2, group);
  const vuint8m1_t digits =
      __riscv_vle8_v_u8m1(reinterpret_cast<const std::uint8_t*>(kHexDigits), 16);
  for (std::size_t vl; n != 0; n -= vl, in += vl, out += kCellSize * vl) {
    vl = __riscv_vsetvl_e8m1(n);
    const vuint8m1_t bytes = __riscv_vle8_v_u8m1(in, vl);
    const vuint8m1_t high =
        __riscv_vrgather_vv_u8m1(digits, __riscv_vsrl_vx_u8m1(bytes, 4, vl), vl);
    const vuint8m1_t low =
        __riscv_vrgather_vv_u8m1(digits, __riscv_vand_vx_u8m1(bytes, 0xf, vl), vl);
    // high + 256 * low, little-endian: the high digit first.
    const vuint16m2_t pairs =
        __riscv_vwmaccu_vx_u16m2(__riscv_vwaddu_vv_u16m2(high, low, vl), 0xff, low, vl);
    const std::size_t chars = kCellSize * vl;
    const vuint8m4_t cells = __riscv_vrgatherei16_vv_u8m4(
        __riscv_vlmul_ext_v_u8m2_u8m4(__riscv_vreinterpret_v_u16m2_u8m2(pairs)), spread, chars);
    __riscv_vse8_v_u8m4(reinterpret_cast<std::uint8_t*>(out),
                        __riscv_vmerge_vxm_u8m4(cells, ' ', spaces, chars), chars);
  }
}

}  // namespace hextext
