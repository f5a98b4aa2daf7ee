// The encoder: bytes in, cells out. It knows nothing of files.
#pragma once

#include <cstddef>
#include <span>

namespace hextext {

// A cell is the listing of one byte: two lowercase hex digits and a space.
inline constexpr std::size_t kCellSize = 3;

// The digits, indexed by nibble; the kernels all draw on this one table.
inline constexpr char kHexDigits[17] = "0123456789abcdef";

// Writes the cells of in[0, n) to out, which has room for exactly kCellSize * n chars.
using EncodeFn = void (*)(const unsigned char* in, std::size_t n, char* out);

// One implementation of the encoder, with the test that tells whether this CPU can run it.
struct Kernel {
  const char* name;
  EncodeFn encode;
  bool (*usable)();
};

// Every kernel built into this binary, the portable scalar one first and the fastest last. Each
// architecture's folder offers its table (x86/table.cpp, arm/table_aarch64.cpp,
// arm/table_arm32.cpp, power/table.cpp, s390x/table.cpp, riscv/table.cpp, loongarch/table.cpp, or
// table_scalar.cpp here where there is no other kernel); CMake builds the one that fits.
std::span<const Kernel> kernels();

// The fastest usable kernel, chosen once, on first use.
const Kernel& best_kernel();

// Encodes in with the best kernel; out must have room for kCellSize * in.size() chars.
inline void encode_cells(std::span<const unsigned char> in, char* out) {
  best_kernel().encode(in.data(), in.size(), out);
}

// The portable kernel, which every other one must match byte for byte, and runs on any CPU.
void encode_scalar(const unsigned char* in, std::size_t n, char* out);
bool runs_everywhere();
inline constexpr Kernel kScalarKernel{"scalar", encode_scalar, runs_everywhere};

}  // namespace hextext
