// The WebAssembly kernels' entry points. Declarations only, like x86.h.
#pragma once

#include <cstddef>

namespace hextext {

// SIMD128: 16 bytes in, 48 chars out a step.
void encode_simd128(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
