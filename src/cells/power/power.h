// The POWER kernels' entry points. Declarations only, like x86.h.
#pragma once

#include <cstddef>

namespace hextext {

// POWER8's VSX (every ppc64el CPU has it).
void encode_vsx(const unsigned char* in, std::size_t n, char* out);

}  // namespace hextext
