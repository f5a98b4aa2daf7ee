// Which x86 kernels this CPU runs, asked of the CPU itself, once, when the first block is
// encoded: the program has no C library to have asked at start-up. Three CPUIDs and an XGETBV;
// __builtin_cpu_supports would link libgcc's constructor, which asks at every start, also of a
// run that lists nothing.
#include <cpuid.h>

#include "features.h"
#include "x86.h"

namespace hextext {
namespace {

const x86::CpuidWords& this_cpu() {
  static const x86::CpuidWords words = [] {
    x86::CpuidWords w;
    unsigned max_leaf = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    __cpuid(0, max_leaf, b, c, d);
    unsigned a = 0;
    __cpuid(1, a, b, w.leaf1_ecx, d);
    if (max_leaf >= 7) __cpuid_count(7, 0, a, w.leaf7_ebx, w.leaf7_ecx, d);
    if (x86::osxsave(w.leaf1_ecx)) {
      unsigned low = 0;
      unsigned high = 0;
      asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
      w.xcr0 = (std::uint64_t{high} << 32) | low;
    }
    return w;
  }();
  return words;
}

}  // namespace

bool ssse3_usable() { return x86::ssse3_in(this_cpu()); }
bool avx2_usable() { return x86::avx2_in(this_cpu()); }
bool avx512_usable() { return x86::avx512_in(this_cpu()); }

}  // namespace hextext
