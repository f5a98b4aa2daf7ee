// The LASX kernel: 32 bytes in, 96 chars out per step. LASX, the 256-bit extension, is not in
// Debian's loong64 baseline: this file alone is built with -mlasx, and the kernel runs only where
// AT_HWCAP reports LASX. Its byte shuffle works within each 128-bit half, so the digits of each
// half of the input are first copied into both halves of a register of their own.
#include <lasxintrin.h>

#include <array>

#include "cells/cells.h"
#include "cells/spread.h"
#include "loongarch.h"

namespace hextext {
namespace {

constexpr CellSpread<32> kSpread = cell_spread<32>();

// The 16 digits in each half.
constexpr CellSpread<32>::Row kDigits = [] {
  CellSpread<32>::Row digits{};
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = kHexDigits[i % 16];
  return digits;
}();

__m256i load(const void* p) { return __lasx_xvld(p, 0); }

// xvpermi.d's selectors: the low half (64-bit elements 0, 1) in both halves, or the high (2, 3).
constexpr int kLowHalves = 0x44;
constexpr int kHighHalves = 0xee;

}  // namespace

void encode_lasx(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 32;
  const __m256i digits = load(kDigits.data());
  const __m256i space = __lasx_xvreplgr2vr_b(' ');
  const auto spread = load_spread<__m256i>(kSpread, load);
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    const __m256i bytes = load(in);
    const __m256i high = __lasx_xvshuf_b(digits, digits, __lasx_xvsrli_b(bytes, 4));
    const __m256i low = __lasx_xvshuf_b(digits, digits, __lasx_xvandi_b(bytes, 0xf));
    const auto store = [&](std::size_t k, __m256i high_k, __m256i low_k) {
      const __m256i cells = __lasx_xvbitsel_v(__lasx_xvshuf_b(low_k, high_k, spread.select[k]),
                                              space, spread.space[k]);
      __lasx_xvst(cells, out + 32 * k, 0);
    };
    // Chars 0-31 are bytes 0-10's, all in the low half; 32-63 bytes 10-21's, each in its own
    // half; 64-95 bytes 21-31's, all in the high half.
    store(0, __lasx_xvpermi_d(high, kLowHalves), __lasx_xvpermi_d(low, kLowHalves));
    store(1, high, low);
    store(2, __lasx_xvpermi_d(high, kHighHalves), __lasx_xvpermi_d(low, kHighHalves));
  }
  encode_lsx(in, n, out);
}

}  // namespace hextext
