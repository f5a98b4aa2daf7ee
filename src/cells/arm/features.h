// Whether 32-bit ARM runs its NEON kernel, as a pure function of the kernel's AT_HWCAP word, so
// that both answers are tested with real CPUs' words on any CPU (cpu_features_test).
#pragma once

#include <asm/hwcap.h>

namespace hextext::arm {

constexpr bool neon_in(unsigned long hwcap) { return (hwcap & HWCAP_NEON) != 0; }

}  // namespace hextext::arm
