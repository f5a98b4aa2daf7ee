// The choice of the kernels from what the CPU and the kernel report (each architecture's
// cells/<arch>/features.h), over a table of CPUs and systems, so that every check's every branch
// is taken whatever CPU runs the test: the CPU's own check (cells_test's BestKernel) can only take
// the branches it happens to.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include "cells/x86/features.h"
#elif defined(__arm__)
#include "cells/arm/features.h"
#elif defined(__s390x__)
#include "cells/s390x/features.h"
#elif defined(__riscv)
#include "cells/riscv/features.h"
#elif defined(__loongarch_lp64)
#include "cells/loongarch/features.h"
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)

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

// A CPU as CPUID and XGETBV answer, and how it was asked: its leaves up to the highest, and
// past it, or for a subleaf other than 0, words of no leaf the reader wants.
struct CpuAnswers {
  std::uint32_t highest_leaf;
  std::uint32_t leaf1_ecx;
  std::uint64_t xcr0;
  bool xgetbv_used = false;

  hextext::x86::Registers cpuid(unsigned leaf, unsigned subleaf) const {
    constexpr hextext::x86::Registers kOther{0xbad0, 0xbad1, 0xbad2, 0xbad3};
    if (subleaf != 0 || leaf > highest_leaf) return kOther;
    switch (leaf) {
      case 0:
        return {highest_leaf, 0x68747541, 0x444d4163, 0x69746e65};
      case 1:
        return {0x00a00f11, 0x00020800, leaf1_ecx, 0x178bfbff};
      case 7:
        return {0, 0x219c07ab, 0x0040069c, 0x10};
      default:
        return {0, 0, 0, 0};
    }
  }
};

hextext::x86::CpuidWords read(CpuAnswers& cpu) {
  return hextext::x86::read_words(
      [&](unsigned leaf, unsigned subleaf) { return cpu.cpuid(leaf, subleaf); },
      [&] {
        cpu.xgetbv_used = true;
        return cpu.xcr0;
      });
}

// Each word from its register of its leaf; leaf 7 only where it is the highest or below, XCR0
// only where OSXSAVE is set, whatever else CPUID 1 says of XSAVE and AVX. XCR0 is 64 bits wide.
TEST(ReadWords, AsksOnlyWhatTheCpuAndSystemHave) {
  CpuAnswers leaf7_highest{7, kEpycLeaf1, 0x4000000000000207};
  const CpuidWords all = read(leaf7_highest);
  EXPECT_EQ(all.leaf1_ecx, kEpycLeaf1);
  EXPECT_EQ(all.leaf7_ebx, 0x219c07abU);
  EXPECT_EQ(all.leaf7_ecx, 0x0040069cU);
  EXPECT_EQ(all.xcr0, 0x4000000000000207U);

  CpuAnswers no_leaf7{6, kEpycLeaf1, kXcr0Avx};
  const CpuidWords older = read(no_leaf7);
  EXPECT_EQ(older.leaf7_ebx, 0U);
  EXPECT_EQ(older.leaf7_ecx, 0U);

  // XSAVE (bit 26) and AVX (28) reported, OSXSAVE (27) not: Linux booted with noxsave.
  CpuAnswers noxsave{13, kEpycLeaf1 & ~kOsxsave, kXcr0Avx};
  EXPECT_EQ(read(noxsave).xcr0, 0U);
  EXPECT_FALSE(noxsave.xgetbv_used);

  // OSXSAVE alone of the three.
  CpuAnswers osxsave_alone{13, kSsse3 | kOsxsave, kXcr0Avx};
  EXPECT_EQ(read(osxsave_alone).xcr0, kXcr0Avx);
}

#else

#if !defined(__riscv)
// The kernel's AT_HWCAP word of a CPU, and whether its vector kernel runs there.
struct HwcapRow {
  std::string name;
  unsigned long hwcap;
  bool vector;
};

void PrintTo(const HwcapRow& row, std::ostream* os) { *os << row.name; }

class Hwcap : public ::testing::TestWithParam<HwcapRow> {};
#endif

#if defined(__arm__)
// armhf promises VFP, not NEON. The words as Linux reports them: the ARM1176 of the first
// Raspberry Pi (half thumb fastmult vfp edsp java tls), NVIDIA's Tegra 2, a Cortex-A9 without
// NEON (swp half thumb fastmult vfp edsp vfpv3 vfpv3d16 tls), and the Cortex-A7 of the
// Raspberry Pi 2 (the same with neon, vfpv4, idiva, idivt, vfpd32, lpae, evtstrm).
TEST_P(Hwcap, Neon) { EXPECT_EQ(hextext::arm::neon_in(GetParam().hwcap), GetParam().vector); }
INSTANTIATE_TEST_SUITE_P(Cpus, Hwcap,
                         ::testing::Values(HwcapRow{"Arm1176", 0x81d6, false},
                                           HwcapRow{"Tegra2", 0xe0d7, false},
                                           HwcapRow{"CortexA7", 0x3fb0d6, true}),
                         [](const auto& info) { return info.param.name; });
#elif defined(__s390x__)
// The z196, Debian's baseline, has no vector facility (esan3 zarch stfle msa ldisp eimm dfp
// hpage etf3eh highgprs); the z13 adds te and vx, the z15 the vector extensions, gs, sort and
// dflt.
TEST_P(Hwcap, VectorFacility) {
  EXPECT_EQ(hextext::s390x::vector_in(GetParam().hwcap), GetParam().vector);
}
INSTANTIATE_TEST_SUITE_P(Cpus, Hwcap,
                         ::testing::Values(HwcapRow{"Z196", 0x3ff, false},
                                           HwcapRow{"Z13", 0xfff, true},
                                           HwcapRow{"Z15", 0x7ffff, true}),
                         [](const auto& info) { return info.param.name; });
#elif defined(__loongarch_lp64)
// The 2K1000LA's LA264 cores have LSX and no LASX (cpucfg lam ual fpu lsx crc32); the 3A5000's
// LA464 both (cpucfg lam ual fpu lsx lasx crc32 complex crypto lvz lbt_x86 lbt_arm lbt_mips).
TEST_P(Hwcap, Lasx) { EXPECT_EQ(hextext::loongarch::lasx_in(GetParam().hwcap), GetParam().vector); }
INSTANTIATE_TEST_SUITE_P(Cpus, Hwcap,
                         ::testing::Values(HwcapRow{"La264", 0x5f, false},
                                           HwcapRow{"La464", 0x1fff, true}),
                         [](const auto& info) { return info.param.name; });
#elif defined(__riscv)
// rv64imafdc, and with V: AT_HWCAP's bits A, C, D, F, I, M (and V).
constexpr unsigned long kRv64gc = 0x112d;
constexpr unsigned long kRv64gcv = kRv64gc | (1UL << ('V' - 'A'));

struct Core {
  std::string name;
  unsigned long hwcap;
  std::uint64_t vendor;
  std::uint64_t architecture;
  const char* kernel;  // the V kernel the table offers last and the choice takes
};

void PrintTo(const Core& core, std::ostream* os) { *os << core.name; }

class Cores : public ::testing::TestWithParam<Core> {};

TEST_P(Cores, VKernel) {
  const Core& c = GetParam();
  const char* chosen = !hextext::riscv::v_in(c.hwcap)                              ? "scalar"
                       : hextext::riscv::sifive_7_series(c.vendor, c.architecture) ? "rvv_segment"
                                                                                   : "rvv";
  EXPECT_STREQ(chosen, c.kernel);
}

// SiFive's U74 is a 7-series core without V; its X280 one with V; the P670 a later series.
// T-Head's C910 has only the draft vector extension, which Linux does not report as V; SpacemiT's
// X60 (the K1) has V 1.0.
INSTANTIATE_TEST_SUITE_P(
    Cores, Cores,
    ::testing::Values(Core{"SiFiveU74", kRv64gc, 0x489, 0x8000000000000007, "scalar"},
                      Core{"SiFiveX280", kRv64gcv, 0x489, 0x8000000000000007, "rvv_segment"},
                      Core{"SiFiveP670", kRv64gcv, 0x489, 0x8000000000000008, "rvv"},
                      Core{"OtherVendor7Series", kRv64gcv, 0x5b7, 0x8000000000000007, "rvv"},
                      Core{"TheadC910", kRv64gc, 0x5b7, 0, "scalar"},
                      Core{"SpacemitX60", kRv64gcv, 0x710, 0x8000000058000001, "rvv"}),
    [](const auto& info) { return info.param.name; });
#endif

#endif

}  // namespace
