// The VSX kernel of POWER: 16 bytes in, 48 chars out per step. Debian's ppc64el baseline is
// POWER8, and every such CPU has VSX and AltiVec, so this file needs no target flags and the
// kernel no run-time check.
#include <altivec.h>

#include <array>

#include "cells/cells.h"
#include "cells/spread.h"
#include "power.h"

namespace hextext {
namespace {

using Bytes = __vector unsigned char;
using Halves = __vector unsigned long long;

// A little-endian POWER8 loads and stores a register (lxvd2x, stxvd2x) with its two 8-byte halves
// the other way round from memory, and GCC puts a swap of the halves after each load and before
// each store: 4 of the 20 instructions a step would take. A swap of our own beside each cancels
// GCC's, so the registers hold their halves exchanged and the spreads count bytes to match.
constexpr std::size_t kSwap = 8;

Bytes load_swapped(const unsigned char* p) {
  return reinterpret_cast<Bytes>(vec_reve(reinterpret_cast<Halves>(vec_xl(0, p))));
}

void store_swapped(Bytes cells, char* p) {
  vec_xst(vec_reve(reinterpret_cast<Halves>(cells)), 0, reinterpret_cast<unsigned long long*>(p));
}

// The digits backwards. On a little-endian system vec_perm complements its selector (vperm counts
// bytes big-endian), an instruction per lookup; the complement of each nibble, looked up in the
// digits backwards, is the same digit, and GCC folds the two complements into none.
constexpr auto kDigitsBackwards = [] {
  std::array<unsigned char, 16> digits{};
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = kHexDigits[15 - i];
  return digits;
}();

Bytes digits_of(Bytes backwards, Bytes nibbles) {
  return vec_perm(backwards, backwards, vec_nor(nibbles, nibbles));
}

constexpr CellSpread<16> kSpread = cell_spread<16>({.swap = kSwap});

}  // namespace

void encode_vsx(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 16;
  const Bytes backwards = vec_xl(0, kDigitsBackwards.data());
  const Bytes four = vec_splats(static_cast<unsigned char>(4));
  const Bytes spaces = vec_splats(static_cast<unsigned char>(' '));
  const auto spread =
      load_spread<Bytes>(kSpread, [](const unsigned char* p) { return vec_xl(0, p); });
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    // The low digit's lookup reads only the low 4 bits of the byte, the vperm ignoring the rest.
    const Bytes bytes = load_swapped(in);
    const Bytes high = digits_of(backwards, vec_sr(bytes, four));
    const Bytes low = digits_of(backwards, bytes);
    for (std::size_t g = 0; g < kCellSize; ++g) {
      store_swapped(vec_sel(vec_perm(high, low, spread.select[g]), spaces, spread.space[g]),
                    out + 16 * g);
    }
  }
  encode_scalar(in, n, out);
}

}  // namespace hextext
