// The IBM Z kernels' entry points. Declarations only, like x86.h.
#pragma once

#include <cstddef>

namespace hextext {

// IBM Z's vector facility (z13 and later).
void encode_zvector(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
