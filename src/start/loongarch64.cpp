// The entry point and the system call on 64-bit LoongArch.
#include <asm/unistd.h>
#include <elf.h>

#include "start/system.h"

// The kernel enters with $sp at argc, 16-byte aligned. The frame pointer and the return address
// are cleared to end a debugger's backtrace here; the stack is aligned again, as the ABI has it
// at a call, should a kernel ever leave it otherwise.
asm(R"(
  .text
  .globl _start
  .type _start, @function
_start:
  move $a0, $sp
  bstrins.d $sp, $zero, 3, 0
  move $fp, $zero
  move $ra, $zero
  bl hextext_start
  break 0
  .size _start, . - _start
)");

namespace hextext::start {

// The kernel may change the temporaries $t0-$t8 across a system call.
long call(long number, long a, long b, long c, long d, long e, long f) {
  register long a7 asm("$a7") = number;
  register long a0 asm("$a0") = a;
  register long a1 asm("$a1") = b;
  register long a2 asm("$a2") = c;
  register long a3 asm("$a3") = d;
  register long a4 asm("$a4") = e;
  register long a5 asm("$a5") = f;
  asm volatile("syscall 0"
               : "+r"(a0)
               : "r"(a7), "r"(a1), "r"(a2), "r"(a3), "r"(a4), "r"(a5)
               : "$t0", "$t1", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "memory");
  return a0;
}

bool relative(std::uint32_t type) { return type == R_LARCH_RELATIVE; }

}  // namespace hextext::start
