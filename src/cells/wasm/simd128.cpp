// The SIMD128 kernel of WebAssembly: 16 bytes in, 48 chars out a step. i8x16.swizzle looks each
// nibble's digit up in a register of the 16 digits; i8x16.shuffle, whose 16 indices are constants
// of the instruction, places the digits of two registers (the high digits, then the low) as the
// step's three registers of chars want them, the byte spread that POWER's vperm takes from a
// register (cells/spread.h); the spaces go in with one bitselect each.
#include <wasm_simd128.h>

#include <utility>

#include "cells/cells.h"
#include "cells/spread.h"
#include "wasm.h"

namespace hextext {
namespace {

constexpr CellSpread<16> kSpread = cell_spread<16>();

// Row `row` of the spread as the shuffle's constant indices: an engine turns a shuffle it can see
// whole into the host's best form (one or two byte shuffles on x86 and ARM), where a swizzle with
// indices in a register would be a general table lookup.
template <std::size_t row, std::size_t... i>
v128_t spread_row(v128_t high, v128_t low, std::index_sequence<i...> /*lanes*/) {
  return reinterpret_cast<v128_t>(__builtin_shufflevector(
      reinterpret_cast<__i8x16>(high), reinterpret_cast<__i8x16>(low), kSpread.select[row][i]...));
}

template <std::size_t row>
void store_row(v128_t high, v128_t low, v128_t spaces, char* out) {
  const v128_t space = wasm_v128_load(kSpread.space[row].data());
  const v128_t chars = spread_row<row>(high, low, std::make_index_sequence<16>{});
  wasm_v128_store(out + 16 * row, wasm_v128_bitselect(spaces, chars, space));
}

}  // namespace

void encode_simd128(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 16;
  const v128_t digits = wasm_v128_load(kHexDigits);
  const v128_t nibble = wasm_i8x16_splat(0x0f);
  const v128_t spaces = wasm_i8x16_splat(' ');
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    const v128_t bytes = wasm_v128_load(in);
    const v128_t high = wasm_i8x16_swizzle(digits, wasm_u8x16_shr(bytes, 4));
    const v128_t low = wasm_i8x16_swizzle(digits, wasm_v128_and(bytes, nibble));
    store_row<0>(high, low, spaces, out);
    store_row<1>(high, low, spaces, out);
    store_row<2>(high, low, spaces, out);
  }
  encode_scalar(in, n, out);
}

}  // namespace hextext
