// The entry point and the system call on 64-bit ARM.
#include <asm/unistd.h>
#include <elf.h>

#include "start/system.h"

// The kernel enters with sp at argc, 16-byte aligned. The frame pointer and the link register are
// cleared to end a debugger's backtrace here. bti c: a branch target under BTI, which costs
// nothing where BTI is off.
asm(R"(
  .text
  .globl _start
  .type _start, %function
_start:
  bti c
  mov x29, #0
  mov x30, #0
  mov x0, sp
  bl hextext_start
  brk #0
  .size _start, . - _start
)");

namespace hextext::start {

long call(long number, long a, long b, long c, long d, long e, long f) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc #0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
               : "memory");
  return x0;
}

bool relative(std::uint32_t type) { return type == R_AARCH64_RELATIVE; }

}  // namespace hextext::start
