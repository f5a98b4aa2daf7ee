// Which x86 kernels this CPU runs, asked of the CPU itself, once, when the first block is
// encoded: the program has no C library to have asked at start-up. Three CPUIDs and an XGETBV;
// __builtin_cpu_supports would link libgcc's constructor, which asks at every start, also of a
// run that lists nothing.
#include <cpuid.h>

#include "features.h"
#include "x86.h"

namespace hextext {
namespace {

x86::Registers cpuid(unsigned leaf, unsigned subleaf) {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  return {a, b, c, d};
}

std::uint64_t xgetbv() {
  unsigned low = 0;
  unsigned high = 0;
  asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

const x86::CpuidWords& this_cpu() {
  static const x86::CpuidWords words = x86::read_words(cpuid, xgetbv);
  return words;
}

}  // namespace

bool ssse3_usable() { return x86::ssse3_in(this_cpu()); }
bool avx2_usable() { return x86::avx2_in(this_cpu()); }
bool avx512_usable() { return x86::avx512_in(this_cpu()); }

}  // namespace hextext
