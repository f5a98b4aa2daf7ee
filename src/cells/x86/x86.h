// Shared by the x86 kernels: the byte shuffles that spread the digit pairs of 16 input bytes over
// 48 output chars, and the kernels' entry points. Plain data and declarations only, so that every
// translation unit can include it whatever its target flags.
#pragma once

#include <array>
#include <cstddef>

namespace hextext {

// A step takes 16 bytes, whose digit pairs sit in two registers: pairs0 (bytes 0-7) and pairs1
// (bytes 8-15). Each 16-char group of the step's 48 output chars is one shuffle: group 0 from
// pairs0, group 1 from pairs0[11..15] followed by pairs1[0..10], group 2 from pairs1. A -1 index
// yields 0 and marks where the cell's space goes. Not the spread of cells/spread.h, which the
// AVX-512 kernel's two-source permute uses: that header says why.
struct CellLayout {
  std::array<signed char, 16> shuffle;
  std::array<signed char, 16> spaces;
};

constexpr CellLayout cell_layout(std::array<signed char, 16> shuffle) {
  CellLayout layout{shuffle, {}};
  for (std::size_t i = 0; i < 16; ++i) layout.spaces[i] = shuffle[i] < 0 ? ' ' : 0;
  return layout;
}

inline constexpr std::array<CellLayout, 3> kCellLayouts{
    cell_layout({0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10}),
    cell_layout({0, -1, 1, 2, -1, 3, 4, -1, 5, 6, -1, 7, 8, -1, 9, 10}),
    cell_layout({-1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13, -1, 14, 15, -1}),
};

void encode_ssse3(const unsigned char* in, std::size_t n, char* out);
bool ssse3_usable();
void encode_avx2(const unsigned char* in, std::size_t n, char* out);
bool avx2_usable();
void encode_avx512(const unsigned char* in, std::size_t n, char* out);
bool avx512_usable();

}  // namespace hextext
