// Which x86 kernels this CPU runs, on Windows, where no C library has looked already: libgcc's
// check, which asks the CPU once at start-up.
#include "x86.h"

namespace hextext {

bool ssse3_usable() { return __builtin_cpu_supports("ssse3"); }
bool avx2_usable() { return __builtin_cpu_supports("avx2"); }
bool avx512_usable() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

}  // namespace hextext
