// The choice of the x86 kernels from what CPUID and XGETBV report (cells/x86/features.h), over a
// table of CPUs and systems, so that every check's every branch is taken whatever CPU runs the
// test: the CPU's own check (cells_test's BestKernel) can only take the branches it happens to.
#include "cells/x86/features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using hextext::x86::CpuidWords;

// The bits the choice reads, for the rows that change one of them.
constexpr std::uint32_t kSsse3 = 1U << 9;
constexpr std::uint32_t kOsxsave = 1U << 27;
constexpr std::uint32_t kAvx = 1U << 28;
constexpr std::uint32_t kAvx2 = 1U << 5;
constexpr std::uint32_t kAvx512F = 1U << 16;
constexpr std::uint32_t kAvx512Bw = 1U << 30;
constexpr std::uint32_t kAvx512Vbmi = 1U << 1;
// XCR0 as Linux sets it: x87 and SSE state, AVX's upper halves, AVX-512's opmasks and ZMM
// registers, and PKRU on CPUs with protection keys.
constexpr std::uint64_t kXcr0Avx = 0x7;
constexpr std::uint64_t kXcr0Avx512 = 0x2e7;

struct Cpu {
  std::string name;
  CpuidWords words;
  bool ssse3;
  bool avx2;
  bool avx512;
};

void PrintTo(const Cpu& cpu, std::ostream* os) { *os << cpu.name; }

class Choice : public ::testing::TestWithParam<Cpu> {};

TEST_P(Choice, Kernels) {
  const Cpu& cpu = GetParam();
  EXPECT_EQ(hextext::x86::ssse3_in(cpu.words), cpu.ssse3);
  EXPECT_EQ(hextext::x86::avx2_in(cpu.words), cpu.avx2);
  EXPECT_EQ(hextext::x86::avx512_in(cpu.words), cpu.avx512);
}

// The first words are CPUID's as read on this project's build machine (an AMD EPYC virtual
// machine) and under qemu's models of older CPUs (qemu-x86_64 -cpu MODEL); the AVX-512 machines'
// leaf 7 words are composed from the features those CPUs list, since qemu's own emulation offers
// none of AVX-512.
constexpr std::uint32_t kEpycLeaf1 = 0xfffa3203;
constexpr std::uint32_t kEpycLeaf7Ebx = 0x219c07ab;
constexpr std::uint32_t kHaswellLeaf1 = 0xfed83203;
constexpr std::uint32_t kHaswellLeaf7Ebx = 0x000003a9;
constexpr std::uint32_t kAvx512Leaf7Ebx = kHaswellLeaf7Ebx | kAvx512F | kAvx512Bw;

INSTANTIATE_TEST_SUITE_P(
    Cpus, Choice,
    ::testing::Values(
        // No SSSE3: Pentium 4 and the first Athlon 64s, which have SSE3 at most.
        Cpu{"Pentium4", {0x0000441d, 0, 0, 0}, false, false, false},
        // SSSE3 and no AVX (Core 2), and without OSXSAVE XCR0 is never read.
        Cpu{"Conroe", {0x80000201, 0, 0, 0}, true, false, false},
        Cpu{"Nehalem", {0x80982201, 0, 0, 0}, true, false, false},
        // AVX and its state saved, but no AVX2.
        Cpu{"SandyBridge", {0x9e982203, 0, 0, kXcr0Avx}, true, false, false},
        Cpu{"Haswell", {kHaswellLeaf1, kHaswellLeaf7Ebx, 0, kXcr0Avx}, true, true, false},
        Cpu{"EpycZen2", {kEpycLeaf1, kEpycLeaf7Ebx, 0x0040069c, 0x207}, true, true, false},
        // AVX2 on a system that has not enabled XSAVE (Linux booted with noxsave): OSXSAVE is
        // clear and the upper halves of the registers would not survive a switch.
        Cpu{"HaswellNoxsave",
            {kHaswellLeaf1 & ~kOsxsave, kHaswellLeaf7Ebx, 0, 0},
            true,
            false,
            false},
        // XSAVE enabled for SSE state alone.
        Cpu{"HaswellXmmOnly", {kHaswellLeaf1, kHaswellLeaf7Ebx, 0, 0x3}, true, false, false},
        // A hypervisor that hides AVX but passes AVX2 through.
        Cpu{"HaswellAvxHidden",
            {kHaswellLeaf1 & ~kAvx, kHaswellLeaf7Ebx, 0, kXcr0Avx},
            true,
            false,
            false},
        // And one that hides SSSE3: AVX2's kernel hands its tail to SSSE3's.
        Cpu{"HaswellSsse3Hidden",
            {kHaswellLeaf1 & ~kSsse3, kHaswellLeaf7Ebx, 0, kXcr0Avx},
            false,
            false,
            false},
        // AVX-512 F and BW without VBMI (Skylake-SP, Cascade Lake).
        Cpu{"SkylakeSp", {kHaswellLeaf1, kAvx512Leaf7Ebx, 0, kXcr0Avx512}, true, true, false},
        // AVX-512 F without BW (Knights Landing).
        Cpu{"KnightsLanding",
            {kHaswellLeaf1, kHaswellLeaf7Ebx | kAvx512F, kAvx512Vbmi, kXcr0Avx512},
            true,
            true,
            false},
        // BW without F, as no CPU has it, and a hypervisor could still report.
        Cpu{"BwWithoutF",
            {kHaswellLeaf1, kHaswellLeaf7Ebx | kAvx512Bw, kAvx512Vbmi, kXcr0Avx512},
            true,
            true,
            false},
        // Everything the AVX-512 kernel needs (Ice Lake, Sapphire Rapids, Zen 4).
        Cpu{"IceLake",
            {kHaswellLeaf1, kAvx512Leaf7Ebx, kAvx512Vbmi, kXcr0Avx512},
            true,
            true,
            true},
        // The CPU has AVX-512 but the system saves neither its opmasks nor its ZMM registers (a
        // hypervisor or a kernel that left AVX-512 off), or saves only some of that state.
        Cpu{"IceLakeZmmNotSaved",
            {kHaswellLeaf1, kAvx512Leaf7Ebx, kAvx512Vbmi, kXcr0Avx},
            true,
            true,
            false},
        Cpu{"IceLakeOpmaskOnly",
            {kHaswellLeaf1, kAvx512Leaf7Ebx, kAvx512Vbmi, 0x27},
            true,
            true,
            false},
        // AVX-512 reported without AVX2, which its kernel calls for the tail of its input.
        Cpu{"IceLakeAvx2Hidden",
            {kHaswellLeaf1, kAvx512Leaf7Ebx & ~kAvx2, kAvx512Vbmi, kXcr0Avx512},
            true,
            false,
            false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
