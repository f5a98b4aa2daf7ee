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
// table_scalar.cpp here where there is no other kernel); CMake builds the one that fits. Each is a
// plain const array: GCC 12 puts a constexpr std::array of pointers in writable data, a const
// array with the relocated data that the start makes read-only.
std::span<const Kernel> kernels();

// The fastest usable kernel, chosen once, on first use.
const Kernel& best_kernel();

// The portable kernel, which every other one must match byte for byte, and runs on any CPU.
void encode_scalar(const unsigned char* in, std::size_t n, char* out);
bool runs_everywhere();
inline constexpr Kernel kScalarKernel{"scalar", encode_scalar, runs_everywhere};

// Blocks shorter than this are listed by the scalar kernel without asking the CPU which kernel is
// best: on x86 the asking is CPUID, which on a virtual machine traps to the hypervisor and costs
// about 6 us, while the scalar kernel lists a whole block of this size in about 1.4 us (2.9 GB/s),
// 1.1 us slower than AVX2. A file of a few bytes is then listed without the question at all.
inline constexpr std::size_t kSmallBlock = 4096;

// The kernel for a block of n bytes: a small block gets the table's first, the scalar kernel. Not
// kScalarKernel itself: a direct call of encode_scalar from here makes the linkers of riscv64 and
// s390x export it, and then leave the table's pointer to it a symbolic relocation, which the
// program's own start does not apply.
inline const Kernel& kernel_for(std::size_t n) {
  return n < kSmallBlock ? kernels().front() : best_kernel();
}

// Encodes in with the kernel for its size; out must have room for kCellSize * in.size() chars.
inline void encode_cells(std::span<const unsigned char> in, char* out) {
  kernel_for(in.size()).encode(in.data(), in.size(), out);
}

}  // namespace hextext
