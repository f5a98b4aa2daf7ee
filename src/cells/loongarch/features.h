// Whether LoongArch runs its LASX kernel, as a pure function of the kernel's AT_HWCAP word, so
// that both answers are tested with real CPUs' words on any CPU (cpu_features_test).
#pragma once

#include <asm/hwcap.h>

namespace hextext::loongarch {

constexpr bool lasx_in(unsigned long hwcap) { return (hwcap & HWCAP_LOONGARCH_LASX) != 0; }

}  // namespace hextext::loongarch
