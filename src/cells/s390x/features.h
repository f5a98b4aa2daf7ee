// Whether IBM Z runs its vector kernel, as a pure function of the kernel's AT_HWCAP word, so that
// both answers are tested with real CPUs' words on any CPU (cpu_features_test).
#pragma once

#include <sys/auxv.h>

namespace hextext::s390x {

constexpr bool vector_in(unsigned long hwcap) { return (hwcap & HWCAP_S390_VX) != 0; }

}  // namespace hextext::s390x
