// Which x86 kernels this CPU runs, as the C library found at start-up. __builtin_cpu_supports
// would link libgcc's constructor, which asks the CPU again at every start, and each CPUID traps
// to the hypervisor on a virtual machine: 2% of a start there (bench/startup.sh).
#include <sys/platform/x86.h>

#include "x86.h"

namespace hextext {

// Active: the CPU has it and the system saves the registers it uses.
bool ssse3_usable() { return CPU_FEATURE_ACTIVE(SSSE3); }
bool avx2_usable() { return CPU_FEATURE_ACTIVE(AVX2); }
bool avx512_usable() {
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
         CPU_FEATURE_ACTIVE(AVX512_VBMI);
}

}  // namespace hextext
