// Shared by the LoongArch kernels: the byte shuffles that spread the digits of a step's bytes over
// its chars, and the kernels' entry points. Plain data and declarations only, like x86.h.
#pragma once

#include <array>
#include <cstddef>

#include "cells/cells.h"

namespace hextext {

// A step of a kernel whose registers are kWidth bytes takes kWidth bytes, whose high and low
// digits sit in two registers, and writes 3 * kWidth chars, a register's worth each shuffle.
// Output char j is char j % 3 of the cell of byte j / 3, which sits at j / 3 % 16 in its 128-bit
// half of the digit registers: vshuf.b and xvshuf.b take index i < 16 from their second source
// (the high digits) and 16 + i from their first (the low digits), within each half. Where the
// space goes the index is unused, and the mask puts ' ' there.
template <std::size_t kWidth>
struct CellSpread {
  using Row = std::array<unsigned char, kWidth>;
  std::array<Row, kCellSize> shuffle;
  std::array<Row, kCellSize> spaces;
};

template <std::size_t kWidth>
constexpr CellSpread<kWidth> cell_spread() {
  CellSpread<kWidth> spread{};
  for (std::size_t j = 0; j < kCellSize * kWidth; ++j) {
    const std::size_t place = j % kCellSize;
    spread.shuffle[j / kWidth][j % kWidth] =
        static_cast<unsigned char>((place == 1 ? 16 : 0) + j / kCellSize % 16);
    spread.spaces[j / kWidth][j % kWidth] = place == 2 ? 0xff : 0;
  }
  return spread;
}

// LSX, the 128-bit vector extension.
void encode_lsx(const unsigned char* in, std::size_t n, char* out);
// LASX, the 256-bit one.
void encode_lasx(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
