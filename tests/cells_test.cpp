#include "cells/cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#if defined(__arm__) && defined(__ARM_PCS_VFP)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#if defined(__s390x__)
#include <sys/auxv.h>
#endif
#if defined(__loongarch_lp64)
#include <larchintrin.h>
#endif
#if defined(__riscv) && defined(HEXTEXT_HAVE_RVV)
#include <asm/hwprobe.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iterator>
#endif

#include "guard_pages.h"
#include "listing.h"
#include "portable_kernels.h"

namespace hextext {

void PrintTo(const Kernel& kernel, std::ostream* os) { *os << kernel.name; }

namespace {

using testing::all_byte_values;
using testing::expected_listing;
using testing::GuardedRegion;
using testing::random_bytes;

class KernelTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!GetParam().usable())
      GTEST_SKIP() << GetParam().name << " needs a CPU feature this one lacks";
  }

  // Encodes bytes[offset, offset + n) to out_offset chars into the output and checks every cell
  // and that nothing is written before the first one or past the last one. The output's offset
  // moves its cells across words and cache lines, which the kernels' first stores align to.
  static void check(const std::string& bytes, std::size_t offset, std::size_t n,
                    std::size_t out_offset = 0) {
    constexpr char kGuard = '#';
    std::string out(out_offset + kCellSize * n + 64, kGuard);
    GetParam().encode(reinterpret_cast<const unsigned char*>(bytes.data()) + offset, n,
                      out.data() + out_offset);
    ASSERT_EQ(out.substr(out_offset, kCellSize * n), expected_listing(bytes.substr(offset, n)))
        << "offset " << offset << ", length " << n << ", output offset " << out_offset;
    ASSERT_EQ(out.substr(0, out_offset), std::string(out_offset, kGuard))
        << "wrote before the start: offset " << offset << ", length " << n << ", output offset "
        << out_offset;
    ASSERT_EQ(out.find_first_not_of(kGuard, out_offset + kCellSize * n), std::string::npos)
        << "wrote past the end: offset " << offset << ", length " << n << ", output offset "
        << out_offset;
  }
};

TEST_P(KernelTest, EveryByteValue) {
  const std::string bytes = all_byte_values();
  check(bytes, 0, bytes.size());
  check(std::string(bytes.rbegin(), bytes.rend()), 0, bytes.size());
}

TEST_P(KernelTest, EveryLengthAndOffset) {
  const std::string bytes = random_bytes(300 + 64, 1);
  // The output at every offset from a word's boundary and across a cache line: a kernel that
  // aligns its stores writes as many cells before its first aligned one as the output's start says.
  for (std::size_t offset : {0, 1, 3, 15, 31, 33, 63}) {
    for (std::size_t out_offset : {0, 1, 2, 3, 4, 5, 6, 7, 15, 31, 33, 63}) {
      for (std::size_t n = 0; n <= 300; ++n) check(bytes, offset, n, out_offset);
    }
  }
}

TEST_P(KernelTest, LargeRandomBlocks) {
  for (unsigned seed = 0; seed < 8; ++seed) {
    const std::string bytes = random_bytes(64 * 1024 + seed * 977, seed);
    check(bytes, seed % 5, bytes.size() - seed % 5);
  }
}

// No read or write outside the kernel's buffers: the input and the output each end right before a
// page that faults on any access, or start right after one, at every length up to four steps of
// the widest kernel (RISC-V V at a vector length of 1024 bits takes 128 bytes a pass).
TEST_P(KernelTest, TouchesNothingOutsideItsBuffers) {
#ifdef __wasm__
  GTEST_SKIP() << "WebAssembly's linear memory has no page that faults on access";
#endif
  constexpr std::size_t kMaxLength = std::size_t{4} * 128;
  const std::string bytes = random_bytes(kMaxLength, 3);
  const GuardedRegion in(kMaxLength), out(kCellSize * kMaxLength);
  for (std::size_t n = 0; n <= kMaxLength; ++n) {
    const std::string expected = expected_listing(bytes.substr(0, n));
    for (unsigned char* input : {in.begin(), in.end() - n}) {
      std::copy_n(bytes.begin(), n, input);
      for (unsigned char* output : {out.begin(), out.end() - kCellSize * n}) {
        GetParam().encode(input, n, reinterpret_cast<char*>(output));
        ASSERT_EQ(std::string(reinterpret_cast<char*>(output), kCellSize * n), expected)
            << "length " << n << ", input " << (input == in.begin() ? "after" : "before")
            << " a guard page, output " << (output == out.begin() ? "after" : "before") << " one";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, ::testing::ValuesIn(kernels()),
                         [](const auto& info) { return std::string(info.param.name); });
// The same kernels through portable intrinsics, on every CPU: the only run of a kernel whose
// instruction set neither this CPU nor any qemu model has.
INSTANTIATE_TEST_SUITE_P(Portable, KernelTest, ::testing::ValuesIn(testing::portable_kernels()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BestKernel, IsUsableAndAgreesWithScalar) {
  const Kernel& best = best_kernel();
  ASSERT_TRUE(best.usable());
  const std::string bytes = random_bytes(4096, 7);
  std::string out(kCellSize * bytes.size(), '\0');
  encode_cells({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, out.data());
  EXPECT_EQ(out, expected_listing(bytes)) << best.name;
}

// A block under kSmallBlock is listed by the scalar kernel, the table's first, without asking the
// CPU; from that size on by the best kernel.
TEST(KernelFor, ScalarBelowTheSmallBlockThenTheBest) {
  EXPECT_STREQ(kernels().front().name, "scalar");
  EXPECT_EQ(&kernel_for(0), &kernels().front());
  EXPECT_EQ(&kernel_for(kSmallBlock - 1), &kernels().front());
  EXPECT_EQ(&kernel_for(kSmallBlock), &best_kernel());
}

#if defined(__x86_64__) || defined(__i386__)
// The widest instruction set this CPU has is the one in use: a choice that fell back to a
// narrower kernel would still pass every test above, only slower.
// Asked of the CPU through libgcc, not through the checks the kernels' table uses. A run that has
// glibc's tunables mask an AVX-512 feature off, which the C library then reports unusable though
// the CPU has it, says so in HEXTEXT_TEST_AVX512_MASKED (tests/CMakeLists.txt).
TEST(BestKernel, IsTheWidestThisCpuRuns) {
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vbmi") &&
                      std::getenv("HEXTEXT_TEST_AVX512_MASKED") == nullptr;
  const char* widest = avx512                            ? "avx512"
                       : __builtin_cpu_supports("avx2")  ? "avx2"
                       : __builtin_cpu_supports("ssse3") ? "ssse3"
                                                         : "scalar";
  EXPECT_STREQ(best_kernel().name, widest);
}
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
// Every AArch64 CPU runs NEON: a build that left the kernel out would pass every test above on
// the scalar one alone.
TEST(BestKernel, IsNeonOnAArch64) { EXPECT_STREQ(best_kernel().name, "neon"); }
#endif

#if defined(__arm__) && defined(__ARM_PCS_VFP)
// armhf does not promise NEON (VFPv3-D16 is its baseline): where the CPU has it the build must
// offer its kernel, and where it lacks it (qemu's cortex-a15,neon=off) the scalar one must run.
TEST(BestKernel, FollowsNeonOnArmhf) {
  const bool neon = (::getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
  EXPECT_STREQ(best_kernel().name, neon ? "neon" : "scalar");
}
#endif

#if defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
// POWER8, the ppc64el baseline, has VSX: every such CPU runs its kernel.
TEST(BestKernel, IsVsxOnPpc64el) { EXPECT_STREQ(best_kernel().name, "vsx"); }
#endif

#if defined(__s390x__)
// The z196 baseline lacks the vector facility, so the choice follows the kernel's word: run under
// qemu with -cpu z13 and later it must be the vector kernel, with -cpu z196 the scalar one.
TEST(BestKernel, FollowsTheVectorFacilityOnS390x) {
  const bool vector = (::getauxval(AT_HWCAP) & HWCAP_S390_VX) != 0;
  EXPECT_STREQ(best_kernel().name, vector ? "zvector" : "scalar");
}
#endif

#if defined(__riscv) && __riscv_xlen == 64
// A V kernel is chosen where the CPU has V and only there: the segment stores' one on SiFive's 7
// series (vendor 0x489, architecture 0x8000000000000007: the X280 and X390), the gathers' one on
// every other core. The test asks riscv_hwprobe for V, not AT_HWCAP as the table does, so that a
// wrong bit in the table's check shows; the runs under qemu set the ids (HEXTEXT_EMULATOR_CPUS).
TEST(BestKernel, IsTheVKernelOfThisCoreWhereTheCpuHasV) {
#ifdef HEXTEXT_HAVE_RVV
  riscv_hwprobe probe[]{{RISCV_HWPROBE_KEY_IMA_EXT_0, 0},
                        {RISCV_HWPROBE_KEY_MVENDORID, 0},
                        {RISCV_HWPROBE_KEY_MARCHID, 0}};
  if (::syscall(__NR_riscv_hwprobe, probe, std::size(probe), 0, nullptr, 0) != 0)
    GTEST_SKIP() << "no riscv_hwprobe in this kernel";
  const bool v = (probe[0].value & RISCV_HWPROBE_IMA_V) != 0;
  const bool sifive_7_series = probe[1].value == 0x489 && probe[2].value == 0x8000000000000007;
  EXPECT_STREQ(best_kernel().name, !v ? "scalar" : sifive_7_series ? "rvv_segment" : "rvv");
#else
  // A compiler without the vector intrinsics builds no V kernel (src/cells/riscv/CMakeLists.txt).
  EXPECT_STREQ(best_kernel().name, "scalar");
#endif
}
#endif

#if defined(__wasm__)
// A module built with SIMD128 runs it wherever it validates at all: a build that left the kernel
// out would pass every test above on the scalar one alone.
TEST(BestKernel, IsSimd128WhereTheModuleHasIt) {
#ifdef HEXTEXT_HAVE_SIMD128
  EXPECT_STREQ(best_kernel().name, "simd128");
#else
  EXPECT_STREQ(best_kernel().name, "scalar");
#endif
}
#endif

#if defined(__loongarch_lp64)
// LSX is in Debian's loong64 baseline, so a CPU without LASX runs the LSX kernel. The test asks
// the CPU itself (CPUCFG word 2, bit 7), not AT_HWCAP as the table does.
TEST(BestKernel, IsLasxWhereTheCpuHasItElseLsx) {
  constexpr unsigned kLasx = 1U << 7;
  EXPECT_STREQ(best_kernel().name, (__cpucfg(2) & kLasx) != 0 ? "lasx" : "lsx");
}
#endif

}  // namespace
}  // namespace hextext
