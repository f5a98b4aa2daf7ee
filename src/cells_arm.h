// The AArch64 kernels' entry points. Declarations only, like cells_x86.h.
#pragma once

#include <cstddef>

namespace hextext {

void encode_neon(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
