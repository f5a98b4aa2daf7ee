// The NEON kernel: 16 bytes in, 48 chars out per step. Every AArch64 CPU has Advanced SIMD, so
// this file needs no target flags and the kernel no run-time check.
#include <arm_neon.h>

#include <cstdint>

#include "arm.h"
#include "cells/cells.h"

namespace hextext {

void encode_neon(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 16;
  const uint8x16_t digits = vld1q_u8(reinterpret_cast<const std::uint8_t*>(kHexDigits));
  const uint8x16_t nibble = vdupq_n_u8(0x0f);
  const uint8x16_t spaces = vdupq_n_u8(' ');
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    const uint8x16_t bytes = vld1q_u8(in);
    // The three-way interleaving store lays the high digit, low digit and space of each byte
    // side by side: 16 whole cells, no shuffle. The x86 kernels' form (zip into digit pairs,
    // three table lookups, spaces or-ed in, three stores) takes more cycles on every llvm-mca
    // model: 1.00 against 0.50 a byte on neoverse-n1, 0.27 against 0.19 on apple-a14.
    const uint8x16x3_t cells{{vqtbl1q_u8(digits, vshrq_n_u8(bytes, 4)),
                              vqtbl1q_u8(digits, vandq_u8(bytes, nibble)), spaces}};
    vst3q_u8(reinterpret_cast<std::uint8_t*>(out), cells);
  }
  encode_scalar(in, n, out);
}

}  // namespace hextext
