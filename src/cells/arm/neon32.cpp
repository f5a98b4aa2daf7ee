// The NEON kernel of 32-bit ARM: 16 bytes in, 48 chars out per step, as on AArch64, but ARMv7 has
// no 16-byte table lookup: each half of the nibbles is looked up in the 16 digits, as two 8-byte
// registers, on its own. Built with -mfpu=neon; runs only where the CPU reports NEON.
#include <arm_neon.h>

#include <cstdint>

#include "arm.h"
#include "cells/cells.h"

namespace hextext {
namespace {

uint8x16_t digits_of(uint8x8x2_t digits, uint8x16_t nibbles) {
  return vcombine_u8(vtbl2_u8(digits, vget_low_u8(nibbles)),
                     vtbl2_u8(digits, vget_high_u8(nibbles)));
}

}  // namespace

void encode_neon32(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 16;
  const auto* table = reinterpret_cast<const std::uint8_t*>(kHexDigits);
  const uint8x8x2_t digits{{vld1_u8(table), vld1_u8(table + 8)}};
  const uint8x16_t nibble = vdupq_n_u8(0x0f);
  const uint8x16_t spaces = vdupq_n_u8(' ');
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    const uint8x16_t bytes = vld1q_u8(in);
    // The three-way interleaving store lays out 16 whole cells, as on AArch64.
    const uint8x16x3_t cells{{digits_of(digits, vshrq_n_u8(bytes, 4)),
                              digits_of(digits, vandq_u8(bytes, nibble)), spaces}};
    vst3q_u8(reinterpret_cast<std::uint8_t*>(out), cells);
  }
  encode_scalar(in, n, out);
}

}  // namespace hextext
