// The entry point and the system call on 64-bit RISC-V.
#include <asm/unistd.h>
#include <elf.h>

#include "start/system.h"

// The kernel enters with sp at argc. gp is set as the ABI has it, for any access the linker may
// have relaxed to it; the return address is cleared to end a debugger's backtrace here.
asm(R"(
  .text
  .globl _start
  .type _start, @function
_start:
  .option push
  .option norelax
  lla gp, __global_pointer$
  .option pop
  mv a0, sp
  andi sp, sp, -16
  li ra, 0
  call hextext_start
  unimp
  .size _start, . - _start
)");

namespace hextext::start {

long call(long number, long a, long b, long c, long d, long e, long f) {
  register long a7 asm("a7") = number;
  register long a0 asm("a0") = a;
  register long a1 asm("a1") = b;
  register long a2 asm("a2") = c;
  register long a3 asm("a3") = d;
  register long a4 asm("a4") = e;
  register long a5 asm("a5") = f;
  asm volatile("ecall"
               : "+r"(a0)
               : "r"(a7), "r"(a1), "r"(a2), "r"(a3), "r"(a4), "r"(a5)
               : "memory");
  return a0;
}

bool relative(std::uint32_t type) { return type == R_RISCV_RELATIVE; }

}  // namespace hextext::start
