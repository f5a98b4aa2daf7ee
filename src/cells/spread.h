// The byte spread of a step: where each of its output chars comes from. Shared by the kernels whose
// byte permute picks each char by index from two registers, one holding the high digits of the
// step's bytes and one the low: POWER's and IBM Z's vperm, LoongArch's vshuf.b and xvshuf.b, and
// AVX-512 VBMI's vpermt2b. A step of such a kernel takes as many bytes as a register holds and
// writes three registers' worth of chars, one permute each, a row of the spread; the cell's space
// is selected in after, where the row's mask says. No vector types or intrinsics here, so that
// every translation unit can include it whatever its target flags.
//
// Not SSSE3's and AVX2's (x86/x86.h): pshufb takes one source register, so those kernels first zip
// the digits into pairs (the high and low digit of each byte side by side), and each of their three
// shuffles reads a 16-byte window of those pairs, at its own offset; a -1 index zeroes the byte
// where the space is or-ed in after. Their indices count digit pairs' chars in a window, not
// bytes in two digit registers.
#pragma once

#include <array>
#include <cstddef>

#include "cells/cells.h"

namespace hextext {

// What tells the permutes apart.
struct Permute {
  // How many bytes the permute's indices reach: 16 where it works within each 128-bit lane
  // (LASX), the whole register where it crosses it (AVX-512). Each byte's digits sit at its place
  // in the step modulo this, in the lane its chars go to (lasx.cpp lays its registers out so).
  std::size_t lane = 16;
  // The index of the first low digit: vperm, vshuf.b and vpermt2b number the second source's
  // bytes after the first's.
  std::size_t low = 16;
  // XOR-ed into each char's place and into its index: 8 where the registers hold their 8-byte
  // halves exchanged (POWER8's, power/vsx.cpp).
  std::size_t swap = 0;
};

template <std::size_t kWidth>
struct CellSpread {
  using Row = std::array<unsigned char, kWidth>;
  // Where each char of a row comes from: its byte's high digit, or from Permute::low on, its low
  // digit.
  std::array<Row, kCellSize> select;
  // All ones where the cell's space goes.
  std::array<Row, kCellSize> space;
};

// The spread of a kernel whose registers are kWidth bytes. Output char j is char j % 3 of the cell
// of byte j / 3.
template <std::size_t kWidth>
constexpr CellSpread<kWidth> cell_spread(Permute permute = {}) {
  CellSpread<kWidth> spread{};
  for (std::size_t row = 0; row < kCellSize; ++row) {
    for (std::size_t i = 0; i < kWidth; ++i) {
      const std::size_t at = kWidth * row + (i ^ permute.swap);
      const std::size_t byte = at / kCellSize % permute.lane;
      const std::size_t place = at % kCellSize;
      spread.select[row][i] =
          static_cast<unsigned char>(((place == 1 ? permute.low : 0) + byte) ^ permute.swap);
      spread.space[row][i] = place == 2 ? 0xff : 0;
    }
  }
  return spread;
}

// A spread's rows in registers, loaded once before a kernel's loop by its own load of a register.
template <typename Bytes>
struct SpreadRegisters {
  std::array<Bytes, kCellSize> select;
  std::array<Bytes, kCellSize> space;
};

template <typename Bytes, std::size_t kWidth, typename Load>
SpreadRegisters<Bytes> load_spread(const CellSpread<kWidth>& spread, Load load) {
  return {
      {load(spread.select[0].data()), load(spread.select[1].data()), load(spread.select[2].data())},
      {load(spread.space[0].data()), load(spread.space[1].data()), load(spread.space[2].data())}};
}

}  // namespace hextext
