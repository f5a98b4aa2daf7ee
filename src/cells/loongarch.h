// The LoongArch kernels' entry points. Declarations only, like x86.h.
#pragma once

#include <cstddef>

namespace hextext {

// LSX, the 128-bit vector extension.
void encode_lsx(const unsigned char* in, std::size_t n, char* out);
// LASX, the 256-bit one.
void encode_lasx(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
