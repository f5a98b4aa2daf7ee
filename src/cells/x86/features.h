// Which x86 kernels a CPU runs, as a pure function of what CPUID and XGETBV report, so that every
// branch is tested with real CPUs' words on whatever CPU the tests run on (cpu_features_test).
// A kernel needs the CPU's instructions and the system's saving of the registers they use; each
// kernel also calls the next narrower one for what is left of its input, so it needs that too.
#pragma once

#include <cstdint>

namespace hextext::x86 {

// The words the choice reads; zero where the CPU or the system does not report them.
struct CpuidWords {
  std::uint32_t leaf1_ecx = 0;  // CPUID 1
  std::uint32_t leaf7_ebx = 0;  // CPUID 7, subleaf 0, where the CPU has leaf 7
  std::uint32_t leaf7_ecx = 0;
  std::uint64_t xcr0 = 0;  // XGETBV 0, where the system has enabled XSAVE (OSXSAVE)
};

constexpr bool bit(std::uint64_t word, int index) { return ((word >> index) & 1) != 0; }

// CPUID 1's ECX: OSXSAVE says XGETBV may be used; XCR0's bits say which register state the
// system saves at a switch: 1 XMM, 2 YMM, 5 to 7 the opmasks and the ZMM registers.
constexpr bool osxsave(std::uint32_t leaf1_ecx) { return bit(leaf1_ecx, 27); }
constexpr std::uint64_t kYmmState = 0x6;
constexpr std::uint64_t kZmmState = 0xe6;

constexpr bool ssse3_in(const CpuidWords& w) { return bit(w.leaf1_ecx, 9); }
constexpr bool avx2_in(const CpuidWords& w) {
  return ssse3_in(w) && osxsave(w.leaf1_ecx) && bit(w.leaf1_ecx, 28) &&
         (w.xcr0 & kYmmState) == kYmmState && bit(w.leaf7_ebx, 5);
}
// AVX-512 F and BW (leaf 7 EBX bits 16 and 30) and VBMI (ECX bit 1).
constexpr bool avx512_in(const CpuidWords& w) {
  return avx2_in(w) && (w.xcr0 & kZmmState) == kZmmState && bit(w.leaf7_ebx, 16) &&
         bit(w.leaf7_ebx, 30) && bit(w.leaf7_ecx, 1);
}

}  // namespace hextext::x86
