// The entry point and the system call on 32-bit ARM (EABI, soft- and hard-float alike).
#include <asm/unistd.h>
#include <elf.h>

#include "start/system.h"

// The kernel enters in ARM state with sp at argc. The frame pointer and the link register are
// cleared to end a debugger's backtrace here; the stack is aligned to 8 bytes as the AAPCS has it
// at a call. The rest of the file is compiled for whichever state the target prefers, which each
// function's own directives set again.
asm(R"(
  .text
  .arm
  .p2align 2
  .globl _start
  .type _start, %function
_start:
  mov fp, #0
  mov lr, #0
  mov r0, sp
  bic sp, sp, #15
  bl hextext_start
  bkpt #0
  .size _start, . - _start
)");

namespace hextext::start {

bool pairs_padded() { return true; }

// The number goes in r7, which Thumb code keeps as its frame pointer: it is saved in ip around
// the call, so that the compiler need not give r7 up.
long call(long number, long a, long b, long c, long d, long e, long f) {
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long r4 asm("r4") = e;
  register long r5 asm("r5") = f;
  asm volatile(
      "mov ip, r7\n\t"
      "mov r7, %[number]\n\t"
      "svc #0\n\t"
      "mov r7, ip"
      : "+r"(r0)
      : [number] "r"(number), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
      : "ip", "memory");
  return r0;
}

bool relative(std::uint32_t type) { return type == R_ARM_RELATIVE; }

}  // namespace hextext::start
