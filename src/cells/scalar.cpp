#include <array>
#include <cstring>

#include "cells.h"

namespace hextext {
namespace {

// The two digits of every byte value, so the loop does one load per byte.
constexpr auto kDigitPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) {
    pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 0xf]};
  }
  return pairs;
}();

}  // namespace

void encode_scalar(const unsigned char* in, std::size_t n, char* out) {
  for (std::size_t i = 0; i < n; ++i, out += kCellSize) {
    std::memcpy(out, kDigitPairs[in[i]].data(), 2);
    out[2] = ' ';
  }
}

}  // namespace hextext
