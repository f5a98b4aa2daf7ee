// The ARM kernels' entry points. Declarations only, like x86.h.
#pragma once

#include <cstddef>

namespace hextext {

// AArch64's Advanced SIMD.
void encode_neon(const unsigned char* in, std::size_t n, char* out);
// 32-bit ARM's NEON, which lacks AArch64's 16-byte table lookup.
void encode_neon32(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
