// The kernel of IBM Z's vector facility (z13 and later): 16 bytes in, 48 chars out per step, as on
// POWER. Built with -march=z13 and -mzvector; runs only where the kernel reports the facility.
// Z is big-endian, so element order is memory order and the spreads count bytes as they lie.
#include <vecintrin.h>

#include "cells/cells.h"
#include "cells/spread.h"
#include "s390x.h"

namespace hextext {
namespace {

using Bytes = __vector unsigned char;

constexpr CellSpread<16> kSpread = cell_spread<16>();

}  // namespace

void encode_zvector(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 16;
  const Bytes digits = vec_xl(0, reinterpret_cast<const unsigned char*>(kHexDigits));
  const Bytes spaces = vec_splats(static_cast<unsigned char>(' '));
  const auto spread =
      load_spread<Bytes>(kSpread, [](const unsigned char* p) { return vec_xl(0, p); });
  auto* dst = reinterpret_cast<unsigned char*>(out);
  for (; n >= kStep; n -= kStep, in += kStep, dst += kCellSize * kStep) {
    // The low digit's lookup reads only the low 4 bits of the byte, the permute ignoring the rest.
    const Bytes bytes = vec_xl(0, in);
    const Bytes high = vec_perm(digits, digits, bytes >> 4);
    const Bytes low = vec_perm(digits, digits, bytes);
    for (std::size_t g = 0; g < kCellSize; ++g) {
      vec_xst(vec_sel(vec_perm(high, low, spread.select[g]), spaces, spread.space[g]), 16 * g, dst);
    }
  }
  encode_scalar(in, n, reinterpret_cast<char*>(dst));
}

}  // namespace hextext
