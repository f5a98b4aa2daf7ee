// The LSX kernel: 16 bytes in, 48 chars out per step. LSX is in Debian's loong64 baseline (its GCC
// defaults to -march=la64v1.0 with LSX), so this file needs no target flags and the kernel no
// run-time check, as NEON on AArch64.
#include <lsxintrin.h>

#include <array>

#include "cells.h"
#include "loongarch.h"

namespace hextext {
namespace {

using Row = std::array<unsigned char, 16>;

// Output char j of a step is char j % 3 of the cell of byte j / 3. vshuf.b takes index i < 16
// from its second source (the high digits) and 16 + i from its first (the low digits); where
// the space goes the index is unused, and the space mask puts ' ' there.
constexpr std::array<Row, 3> kSpread = [] {
  std::array<Row, 3> spread{};
  for (std::size_t j = 0; j < kCellSize * 16; ++j) {
    const std::size_t place = j % kCellSize;
    spread[j / 16][j % 16] = static_cast<unsigned char>((place == 1 ? 16 : 0) + j / kCellSize);
  }
  return spread;
}();

constexpr std::array<Row, 3> kSpaces = [] {
  std::array<Row, 3> spaces{};
  for (std::size_t j = 0; j < kCellSize * 16; ++j) {
    spaces[j / 16][j % 16] = j % kCellSize == 2 ? 0xff : 0;
  }
  return spaces;
}();

__m128i load(const void* p) { return __lsx_vld(p, 0); }

}  // namespace

void encode_lsx(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 16;
  const __m128i digits = load(kHexDigits);
  const __m128i space = __lsx_vreplgr2vr_b(' ');
  const std::array spread{load(kSpread[0].data()), load(kSpread[1].data()),
                          load(kSpread[2].data())};
  const std::array spaces{load(kSpaces[0].data()), load(kSpaces[1].data()),
                          load(kSpaces[2].data())};
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    const __m128i bytes = load(in);
    const __m128i high = __lsx_vshuf_b(digits, digits, __lsx_vsrli_b(bytes, 4));
    const __m128i low = __lsx_vshuf_b(digits, digits, __lsx_vandi_b(bytes, 0xf));
    for (std::size_t k = 0; k < spread.size(); ++k) {
      const __m128i cells = __lsx_vbitsel_v(__lsx_vshuf_b(low, high, spread[k]), space, spaces[k]);
      __lsx_vst(cells, out + 16 * k, 0);
    }
  }
  encode_scalar(in, n, out);
}

}  // namespace hextext
