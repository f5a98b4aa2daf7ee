// Which x86 kernels a CPU runs, as a pure function of what CPUID and XGETBV report, so that every
// branch is tested with real CPUs' words on whatever CPU the tests run on (cpu_features_test).
// A kernel needs the CPU's instructions and the system's saving of the registers they use; each
// kernel also calls the next narrower one for what is left of its input, so it needs that too.
#pragma once

#include <array>
#include <cstdint>

namespace hextext::x86 {

// The words the choice reads; zero where the CPU or the system does not report them.
struct CpuidWords {
  std::uint32_t leaf1_ecx;  // CPUID 1
  std::uint32_t leaf7_ebx;  // CPUID 7, subleaf 0, where the CPU has leaf 7
  std::uint32_t leaf7_ecx;
  std::uint64_t xcr0;  // XGETBV 0, where the system has enabled XSAVE (OSXSAVE)
};

constexpr bool bit(std::uint64_t word, int index) { return ((word >> index) & 1) != 0; }

// CPUID 1's ECX: OSXSAVE says XGETBV may be used; XCR0's bits say which register state the
// system saves at a switch: 1 XMM, 2 YMM, 5 to 7 the opmasks and the ZMM registers.
constexpr bool osxsave(std::uint32_t leaf1_ecx) { return bit(leaf1_ecx, 27); }
constexpr std::uint64_t kYmmState = 0x6;
constexpr std::uint64_t kZmmState = 0xe6;

// EAX, EBX, ECX and EDX of one CPUID leaf and subleaf.
using Registers = std::array<std::uint32_t, 4>;

// The words, asked of a CPU through cpuid(leaf, subleaf) and xgetbv() (XCR0): leaf 7 only where
// CPUID 0 says the CPU has it, for past its highest leaf a CPU answers with another leaf's words;
// XGETBV only where the system has enabled it, for elsewhere it is an invalid instruction.
template <class Cpuid, class Xgetbv>
CpuidWords read_words(Cpuid cpuid, Xgetbv xgetbv) {
  CpuidWords w{};
  const std::uint32_t highest_leaf = cpuid(0, 0)[0];
  w.leaf1_ecx = cpuid(1, 0)[2];
  if (highest_leaf >= 7) {
    const Registers leaf7 = cpuid(7, 0);
    w.leaf7_ebx = leaf7[1];
    w.leaf7_ecx = leaf7[2];
  }
  if (osxsave(w.leaf1_ecx)) w.xcr0 = xgetbv();
  return w;
}

constexpr bool ssse3_in(const CpuidWords& w) { return bit(w.leaf1_ecx, 9); }
// XCR0 is zero where OSXSAVE is clear (read_words), so its YMM state stands for OSXSAVE too.
constexpr bool avx2_in(const CpuidWords& w) {
  return ssse3_in(w) && bit(w.leaf1_ecx, 28) && (w.xcr0 & kYmmState) == kYmmState &&
         bit(w.leaf7_ebx, 5);
}
// AVX-512 F and BW (leaf 7 EBX bits 16 and 30) and VBMI (ECX bit 1).
constexpr bool avx512_in(const CpuidWords& w) {
  return avx2_in(w) && (w.xcr0 & kZmmState) == kZmmState && bit(w.leaf7_ebx, 16) &&
         bit(w.leaf7_ebx, 30) && bit(w.leaf7_ecx, 1);
}

}  // namespace hextext::x86
