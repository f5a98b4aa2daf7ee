// The LoongArch kernels' entry points. Declarations only, like x86.h. Their byte shuffles,
// vshuf.b and xvshuf.b, take index i < 16 from their second source (the high digits) and 16 + i
// from their first (the low digits), within each 128-bit half: the spread of cells/spread.h.
#pragma once

#include <cstddef>

namespace hextext {

// LSX, the 128-bit vector extension.
void encode_lsx(const unsigned char* in, std::size_t n, char* out);
// LASX, the 256-bit one.
void encode_lasx(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
