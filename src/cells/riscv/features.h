// Which of RISC-V's V kernels a CPU runs, as pure functions of the kernel's AT_HWCAP word and of
// riscv_hwprobe's vendor and architecture ids, so that every branch is tested with real cores'
// words on any CPU (cpu_features_test). table.cpp says why the core matters.
#pragma once

#include <cstdint>

namespace hextext::riscv {

// SiFive's JEDEC id as mvendorid, and the architecture id of its 7 series, which Linux's errata
// for those cores match (arch/riscv/errata/sifive/errata.c).
constexpr std::uint64_t kSiFive = 0x489;
constexpr std::uint64_t kSiFive7Series = 0x8000000000000007;

// AT_HWCAP has one bit per single-letter extension, which Linux sets for V only when the CPU has
// it and the kernel saves the vector registers.
constexpr bool v_in(unsigned long hwcap) { return (hwcap & (1UL << ('V' - 'A'))) != 0; }
constexpr bool sifive_7_series(std::uint64_t vendor, std::uint64_t architecture) {
  return vendor == kSiFive && architecture == kSiFive7Series;
}

}  // namespace hextext::riscv
