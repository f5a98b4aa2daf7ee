// The RISC-V vector kernel for CPUs whose register gathers are cheap (V extension 1.0), built with
// -march=rv64gcv for this file alone. Each pass takes as many bytes as one vector register holds,
// 16 at the smallest vector length (128 bits), 128 at 1024, and writes their cells as three whole
// registers. The last, shorter pass loads only its own bytes and stores only their cells, so no
// scalar tail is needed; it comes after the loop, since the lengths of its three stores would cost
// every pass a third more by llvm-mca's P670 model.
//
// Per pass: the two digits of each byte from a table lookup (vrgather), zipped into digit pairs by
// a widening multiply-add, which fill two registers; then each of the three output registers is
// gathered (vrgatherei16) from the one or two pair registers its cells draw on, and the spaces are
// or-ed in. Every gather works on one register, never a group: llvm-mca's models of SiFive's
// P470, P670 and P870 (LLVM 21) charge a gather one cycle a register at LMUL 1 but 12 to 16 at
// LMUL 2 and 4, which made the single gather over a group of four that this kernel used before
// slower than three of these. The three-field segment store (vsseg3e8), which lays out whole
// cells by itself, costs those models one cycle an element; it is the kernel of the CPUs whose
// gathers cost that much instead (rvv_segment.cpp, docs/performance.md).
#include <riscv_vector.h>

#include <algorithm>
#include <cstdint>

#include "cells/cells.h"
#include "riscv.h"

namespace hextext {
namespace {

// Output char j of output register `part` (0, 1 or 2) of a pass, of v chars each, is char j % 3
// of the cell of byte j / 3, counted over the pass: digit pair char 2 * (j / 3) + j % 3 of the
// pass, or a space where j % 3 is 2. The indices of the chars that pair register `from` (0 or 1)
// holds, and an index past the register's end, which gathers a zero, for every other char. In 16
// bits, since a pass spans 3 * v chars, 384 at a vector length of 1024 bits (and more beyond).
vuint16m2_t gather_indices(std::size_t part, std::size_t from, std::size_t v) {
  const vuint16m2_t chars = __riscv_vadd_vx_u16m2(__riscv_vid_v_u16m2(v), part * v, v);
  const vuint16m2_t cell = __riscv_vdivu_vx_u16m2(chars, kCellSize, v);
  const vuint16m2_t place = __riscv_vnmsac_vx_u16m2(chars, kCellSize, cell, v);
  const vuint16m2_t pair_char =
      __riscv_vadd_vv_u16m2(__riscv_vadd_vv_u16m2(cell, cell, v), place, v);
  const vbool8_t here = __riscv_vmand_mm_b8(
      __riscv_vmsne_vx_u16m2_b8(place, 2, v),
      __riscv_vmseq_vx_u16m2_b8(__riscv_vdivu_vx_u16m2(pair_char, v, v), from, v), v);
  return __riscv_vmerge_vvm_u16m2(__riscv_vmv_v_x_u16m2(UINT16_MAX, v),
                                  __riscv_vremu_vx_u16m2(pair_char, v, v), here, v);
}

// The spaces of output register `part`, zero at its digits.
vuint8m1_t spaces(std::size_t part, std::size_t v) {
  const vuint16m2_t chars = __riscv_vadd_vx_u16m2(__riscv_vid_v_u16m2(v), part * v, v);
  return __riscv_vmerge_vxm_u8m1(
      __riscv_vmv_v_x_u8m1(0, v), ' ',
      __riscv_vmseq_vx_u16m2_b8(__riscv_vremu_vx_u16m2(chars, kCellSize, v), 2, v), v);
}

}  // namespace

void encode_rvv(const unsigned char* in, std::size_t n, char* out) {
  const std::size_t v = __riscv_vsetvlmax_e8m1();
  // Output register 0 draws on pair register 0 alone, 2 on pair register 1 alone, 1 on both.
  const vuint16m2_t first = gather_indices(0, 0, v);
  const vuint16m2_t second_low = gather_indices(1, 0, v);
  const vuint16m2_t second_high = gather_indices(1, 1, v);
  const vuint16m2_t third = gather_indices(2, 1, v);
  const vuint8m1_t first_spaces = spaces(0, v);
  const vuint8m1_t second_spaces = spaces(1, v);
  const vuint8m1_t third_spaces = spaces(2, v);
  const vuint8m1_t digits =
      __riscv_vle8_v_u8m1(reinterpret_cast<const std::uint8_t*>(kHexDigits), 16);
  // The cells of the first vl bytes of `from`, as three registers of v chars: all of each
  // register is computed from whatever the load left past vl, and only the cells are stored.
  const auto cells = [&](const unsigned char* from, std::size_t vl) {
    const vuint8m1_t bytes = __riscv_vle8_v_u8m1(from, vl);
    const vuint8m1_t high = __riscv_vrgather_vv_u8m1(digits, __riscv_vsrl_vx_u8m1(bytes, 4, v), v);
    const vuint8m1_t low = __riscv_vrgather_vv_u8m1(digits, __riscv_vand_vx_u8m1(bytes, 0xf, v), v);
    // high + 256 * low, little-endian: the high digit first.
    const vuint8m2_t pairs = __riscv_vreinterpret_v_u16m2_u8m2(
        __riscv_vwmaccu_vx_u16m2(__riscv_vwaddu_vv_u16m2(high, low, v), 0xff, low, v));
    const vuint8m1_t pairs_low = __riscv_vget_v_u8m2_u8m1(pairs, 0);
    const vuint8m1_t pairs_high = __riscv_vget_v_u8m2_u8m1(pairs, 1);
    return __riscv_vcreate_v_u8m1x3(
        __riscv_vor_vv_u8m1(__riscv_vrgatherei16_vv_u8m1(pairs_low, first, v), first_spaces, v),
        __riscv_vor_vv_u8m1(
            __riscv_vor_vv_u8m1(__riscv_vrgatherei16_vv_u8m1(pairs_low, second_low, v),
                                __riscv_vrgatherei16_vv_u8m1(pairs_high, second_high, v), v),
            second_spaces, v),
        __riscv_vor_vv_u8m1(__riscv_vrgatherei16_vv_u8m1(pairs_high, third, v), third_spaces, v));
  };
  for (; n >= v; n -= v, in += v, out += kCellSize * v) {
    const vuint8m1x3_t three = cells(in, v);
    auto* const to = reinterpret_cast<std::uint8_t*>(out);
    __riscv_vse8_v_u8m1(to, __riscv_vget_v_u8m1x3_u8m1(three, 0), v);
    __riscv_vse8_v_u8m1(to + v, __riscv_vget_v_u8m1x3_u8m1(three, 1), v);
    __riscv_vse8_v_u8m1(to + 2 * v, __riscv_vget_v_u8m1x3_u8m1(three, 2), v);
  }
  if (n == 0) return;
  // The last, shorter pass: its 3 * n chars fill one, two or three registers.
  const vuint8m1x3_t three = cells(in, n);
  auto* const to = reinterpret_cast<std::uint8_t*>(out);
  const std::size_t chars = kCellSize * n;
  __riscv_vse8_v_u8m1(to, __riscv_vget_v_u8m1x3_u8m1(three, 0), std::min(chars, v));
  if (chars > v) {
    __riscv_vse8_v_u8m1(to + v, __riscv_vget_v_u8m1x3_u8m1(three, 1), std::min(chars - v, v));
  }
  if (chars > 2 * v) {
    __riscv_vse8_v_u8m1(to + 2 * v, __riscv_vget_v_u8m1x3_u8m1(three, 2), chars - 2 * v);
  }
}

}  // namespace hextext
