// The SIMD128 kernel of WebAssembly: 16 bytes in, 48 chars out a step. i8x16.swizzle looks each
// nibble's digit up in a register of the 16 digits; two shuffles zip the high and low digits into
// pairs, a byte's two digits side by side, and a third takes the pairs of the middle row's bytes;
// each of the step's three registers of chars is then a swizzle of one register of pairs, whose
// indices from 16 on give zeros where the spaces are or-ed in. The shuffles' indices are constants
// of the instruction, which an engine turns into one unpack or byte alignment each on x86 and
// ARM. A shuffle with a register of spaces in place of the swizzle and the or ran at 1.3 times the
// scalar kernel's speed under Node 20, the byte spread of POWER's kernel (cells/spread.h) with a
// bitselect for the spaces at 1.7 times, this form at 4 (docs/performance.md).
#include <wasm_simd128.h>

#include <array>
#include <utility>

#include "cells/cells.h"
#include "wasm.h"

namespace hextext {
namespace {

using Lanes = std::array<unsigned char, 16>;

// A swizzle's index that gives a zero.
constexpr unsigned char kZero = 0x80;

// Row `row` of a step's chars (char j is char j % 3 of byte j / 3's cell), from a register of the
// pairs of 8 bytes from byte `first` on: the indices, and the spaces to or in.
constexpr Lanes row_indices(std::size_t row, std::size_t first) {
  Lanes indices{};
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::size_t j = 16 * row + i;
    const std::size_t place = j % kCellSize;
    indices[i] =
        place == 2 ? kZero : static_cast<unsigned char>(2 * (j / kCellSize - first) + place);
  }
  return indices;
}
constexpr Lanes row_spaces(std::size_t row) {
  Lanes spaces{};
  for (std::size_t i = 0; i < spaces.size(); ++i) spaces[i] = (16 * row + i) % 3 == 2 ? ' ' : 0;
  return spaces;
}

// The rows' chars lie in the pairs of bytes 0 to 7, 4 to 11 and 8 to 15.
constexpr std::array<Lanes, kCellSize> kRowIndices{row_indices(0, 0), row_indices(1, 4),
                                                   row_indices(2, 8)};
constexpr std::array<Lanes, kCellSize> kRowSpaces{row_spaces(0), row_spaces(1), row_spaces(2)};

using Shuffle = std::array<int, 16>;

template <const Shuffle& kIndices, std::size_t... i>
v128_t shuffle(v128_t a, v128_t b, std::index_sequence<i...> /*lanes*/) {
  return reinterpret_cast<v128_t>(__builtin_shufflevector(
      reinterpret_cast<__i8x16>(a), reinterpret_cast<__i8x16>(b), kIndices[i]...));
}
template <const Shuffle& kIndices>
v128_t shuffle(v128_t a, v128_t b) {
  return shuffle<kIndices>(a, b, std::make_index_sequence<16>{});
}

constexpr Shuffle kZipLow{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23};
constexpr Shuffle kZipHigh{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
constexpr Shuffle kMiddle{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

}  // namespace

void encode_simd128(const unsigned char* in, std::size_t n, char* out) {
  constexpr std::size_t kStep = 16;
  const v128_t digits = wasm_v128_load(kHexDigits);
  const v128_t nibble = wasm_i8x16_splat(0x0f);
  std::array<v128_t, kCellSize> indices{}, spaces{};
  for (std::size_t row = 0; row < kCellSize; ++row) {
    indices[row] = wasm_v128_load(kRowIndices[row].data());
    spaces[row] = wasm_v128_load(kRowSpaces[row].data());
  }
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    const v128_t bytes = wasm_v128_load(in);
    const v128_t high = wasm_i8x16_swizzle(digits, wasm_u8x16_shr(bytes, 4));
    const v128_t low = wasm_i8x16_swizzle(digits, wasm_v128_and(bytes, nibble));
    const v128_t first = shuffle<kZipLow>(high, low);
    const v128_t last = shuffle<kZipHigh>(high, low);
    const std::array<v128_t, kCellSize> pairs{first, shuffle<kMiddle>(first, last), last};
    for (std::size_t row = 0; row < kCellSize; ++row) {
      wasm_v128_store(out + 16 * row,
                      wasm_v128_or(wasm_i8x16_swizzle(pairs[row], indices[row]), spaces[row]));
    }
  }
  encode_scalar(in, n, out);
}

}  // namespace hextext
