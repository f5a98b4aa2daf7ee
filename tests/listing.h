// Test helpers: the expected listing, made without the code under test, and random input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace hextext::testing {

inline std::string expected_listing(std::string_view bytes) {
  std::string listing;
  listing.reserve(3 * bytes.size());
  char cell[4];
  for (unsigned char byte : bytes) {
    if (std::snprintf(cell, sizeof cell, "%02x ", byte) != 3) std::abort();
    listing += cell;
  }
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
