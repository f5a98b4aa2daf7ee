// Differential fuzzing of the encoder: every kernel this CPU runs must give the scalar kernel's
// listing byte for byte, from every start offset, and write nothing past its end. The scalar
// kernel itself is checked against a per-byte formatting.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cells/cells.h"
#include "listing.h"

namespace {

constexpr char kGuard = '#';
constexpr std::size_t kSlack = 64;

void check(bool ok, const char* what, const char* kernel, std::size_t offset) {
  if (!ok) {
    (void)std::fprintf(stderr, "%s: kernel %s, offset %zu\n", what, kernel, offset);
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t listing_size = hextext::kCellSize * size;
  const std::string expected =
      hextext::testing::expected_listing({reinterpret_cast<const char*>(data), size});

  for (std::size_t offset : {0, 1, 5, 16, 31}) {
    std::vector<unsigned char> in(offset + size);
    if (size != 0) std::memcpy(in.data() + offset, data, size);
    for (const hextext::Kernel& kernel : hextext::kernels()) {
      if (!kernel.usable()) continue;
      // Output at an offset too: the kernels use unaligned stores and must not depend on either.
      std::vector<char> out(offset + listing_size + kSlack, kGuard);
      kernel.encode(in.data() + offset, size, out.data() + offset);
      check(std::memcmp(out.data() + offset, expected.data(), listing_size) == 0, "listing differs",
            kernel.name, offset);
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (i < offset || i >= offset + listing_size) {
          check(out[i] == kGuard, "wrote outside the listing", kernel.name, offset);
        }
      }
    }
  }
  return 0;
}
