// x86: the SSSE3, AVX2 and AVX-512 kernels, built from their own files with SIMDe's forms of the
// intrinsics (immintrin.h here) under names of their own (tests/CMakeLists.txt), so that they
// neither clash with the native ones nor call them: the AVX-512 kernel's head and tail go to the
// portable AVX2 kernel, and that one's to the portable SSSE3 kernel.
#include <array>

#include "portable_kernels.h"

namespace hextext {

void encode_ssse3_portable(const unsigned char* in, std::size_t n, char* out);
void encode_avx2_portable(const unsigned char* in, std::size_t n, char* out);
void encode_avx512_portable(const unsigned char* in, std::size_t n, char* out);

namespace testing {
namespace {

constexpr std::array kPortable{
    Kernel{"ssse3", encode_ssse3_portable, runs_everywhere},
    Kernel{"avx2", encode_avx2_portable, runs_everywhere},
    Kernel{"avx512", encode_avx512_portable, runs_everywhere},
};

}  // namespace

std::span<const Kernel> portable_kernels() { return kPortable; }

}  // namespace testing
}  // namespace hextext
