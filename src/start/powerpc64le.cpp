// The entry point and the system call on 64-bit little-endian POWER (ELFv2).
#include <asm/unistd.h>
#include <elf.h>

#include <cstddef>

#include "start/system.h"

// The kernel enters with r1 at argc and no TOC pointer: r2 is computed from the entry's own
// address, since the code reaches its data through it. The first frame, 16-byte aligned, holds a
// null back chain, where a debugger's backtrace ends.
asm(R"(
  .text
  .globl _start
  .type _start, @function
_start:
  bl 1f
1:
  mflr 12
  addis 2, 12, (.TOC. - 1b)@ha
  addi 2, 2, (.TOC. - 1b)@l
  mr 3, 1
  clrrdi 1, 1, 4
  li 0, 0
  stdu 0, -32(1)
  bl hextext_start
  nop
  trap
  .size _start, . - _start
)");

namespace hextext::start {

long call(long number, long a, long b, long c, long d, long e, long f) {
  register long r0 asm("r0") = number;
  register long r3 asm("r3") = a;
  register long r4 asm("r4") = b;
  register long r5 asm("r5") = c;
  register long r6 asm("r6") = d;
  register long r7 asm("r7") = e;
  register long r8 asm("r8") = f;
  // The kernel reports an error in CR0's summary overflow bit, with a positive errno in r3.
  asm volatile(
      "sc\n\t"
      "bns+ 1f\n\t"
      "neg 3, 3\n"
      "1:"
      : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8)
      :
      : "r9", "r10", "r11", "r12", "cr0", "ctr", "memory");
  return r3;
}

bool relative(std::uint32_t type) { return type == R_PPC64_RELATIVE; }

namespace {

// The compilers read the guard at r13 - 0x7010, in the thread's control block, which r13, the
// thread pointer, ends 0x7000 bytes before. The program has no thread-local variables, so this
// word is all r13 needs to reach. With the relocated data, made read-only once it is set.
constexpr std::uintptr_t kGuardBelowThreadPointer = 0x7010;
__attribute__((section(".data.rel.ro"))) std::uintptr_t stack_guard = 0;

}  // namespace

void set_stack_guard(std::uintptr_t canary) {
  stack_guard = canary;
  asm volatile("mr 13, %0"
               :
               : "r"(reinterpret_cast<std::uintptr_t>(&stack_guard) + kGuardBelowThreadPointer));
}

}  // namespace hextext::start
