// Shared by the POWER and IBM Z kernels, whose byte permute (vec_perm, vperm on both) takes each
// of its 16 result bytes from the 32 bytes of two registers by index, in element order. A step
// looks up the high digits of its 16 bytes into one register and the low digits into another;
// each 16-char group of its 48 output chars is then one permute of the two, with the spaces
// selected in after. No vector types or intrinsics here, so that every translation unit can include
// it whatever its target flags.
#pragma once

#include <array>
#include <cstddef>

#include "cells.h"

namespace hextext {

struct CellSpread {
  // Where each char of the group comes from: 0-15 the high digit of that byte, 16-31 the low.
  std::array<unsigned char, 16> select;
  // All ones where the cell's space goes.
  std::array<unsigned char, 16> space;
};

// The spread of the step's output group 0, 1 or 2. With swap 8, the byte numbers of the group
// and of both digit registers count from the other 8-byte half (vsx.cpp).
constexpr CellSpread cell_spread(std::size_t group, std::size_t swap = 0) {
  CellSpread spread{};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t at = 16 * group + (i ^ swap);
    const std::size_t byte = at / kCellSize;
    spread.select[i] = static_cast<unsigned char>((at % kCellSize == 1 ? 16 + byte : byte) ^ swap);
    spread.space[i] = at % kCellSize == 2 ? 0xff : 0;
  }
  return spread;
}

// The three spreads of a step in registers, loaded once before a kernel's loop by its own load of
// 16 bytes.
template <typename Bytes>
struct SpreadRegisters {
  std::array<Bytes, 3> select;
  std::array<Bytes, 3> space;
};

template <typename Bytes, typename Load>
SpreadRegisters<Bytes> load_spreads(const std::array<CellSpread, 3>& spreads, Load load) {
  SpreadRegisters<Bytes> registers{};
  for (std::size_t g = 0; g < spreads.size(); ++g) {
    registers.select[g] = load(spreads[g].select.data());
    registers.space[g] = load(spreads[g].space.data());
  }
  return registers;
}

}  // namespace hextext
