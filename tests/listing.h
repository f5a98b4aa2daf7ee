// Test helpers: the expected listing, made without the code under test, and random input.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace hextext::testing {

inline std::string expected_listing(std::string_view bytes) {
  // Each byte value's cell formatted by snprintf once, then copied per byte: every end-to-end
  // case runs in a process of its own that lists a megabyte first, and a formatted write per byte
  // was most of that process's time.
  static const std::array<std::array<char, 3>, 256> cells = [] {
    std::array<std::array<char, 3>, 256> all{};
    char cell[4];
    for (std::size_t b = 0; b < all.size(); ++b) {
      if (std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned>(b)) != 3) std::abort();
      std::memcpy(all[b].data(), cell, 3);
    }
    return all;
  }();
  std::string listing;
  listing.reserve(3 * bytes.size());
  for (unsigned char byte : bytes) listing.append(cells[byte].data(), 3);
  return listing;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(gen));
  return bytes;
}

inline std::string all_byte_values() {
  std::string bytes(256, '\0');
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  return bytes;
}

}  // namespace hextext::testing
