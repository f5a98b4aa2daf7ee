// The stack guard where the compilers read it from a variable, __stack_chk_guard (arm64, ARM,
// RISC-V, LoongArch), through the GOT, which the relocation fills before any function that
// checks it runs. With the relocated data, made read-only once it is set.
#include <cstdint>

#include "start/system.h"

extern "C" {
// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name.
__attribute__((section(".data.rel.ro"))) std::uintptr_t __stack_chk_guard = 0;
}

void hextext::start::set_stack_guard(std::uintptr_t canary) { __stack_chk_guard = canary; }
