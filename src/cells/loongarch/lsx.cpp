// The LSX kernel: 16 bytes in, 48 chars out per step. LSX is in Debian's loong64 baseline (its GCC
// defaults to -march=la64v1.0 with LSX), so this file needs no target flags and the kernel no
// run-time check, as NEON on AArch64.
#include <lsxintrin.h>

#include "cells/cells.h"
#include "cells/spread.h"
#include "loongarch.h"

namespace hextext {
namespace {

constexpr CellSpread<16> kSpread = cell_spread<16>();

__m128i load(const void* p) { return __lsx_vld(p, 0); }

}  // namespace

void encode_lsx(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 16;
  const __m128i digits = load(kHexDigits);
  const __m128i space = __lsx_vreplgr2vr_b(' ');
  const auto spread = load_spread<__m128i>(kSpread, load);
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    const __m128i bytes = load(in);
    const __m128i high = __lsx_vshuf_b(digits, digits, __lsx_vsrli_b(bytes, 4));
    const __m128i low = __lsx_vshuf_b(digits, digits, __lsx_vandi_b(bytes, 0xf));
    for (std::size_t k = 0; k < kCellSize; ++k) {
      const __m128i cells =
          __lsx_vbitsel_v(__lsx_vshuf_b(low, high, spread.select[k]), space, spread.space[k]);
      __lsx_vst(cells, out + 16 * k, 0);
    }
  }
  encode_scalar(in, n, out);
}

}  // namespace hextext
