// The entry point and the system call on 64-bit IBM Z.
#include <asm/unistd.h>
#include <elf.h>

#include <cstddef>

#include "start/system.h"

// The kernel enters with r15 at argc. The first frame gets the 160-byte register save area the
// ABI gives every callee, with a null back chain, where a debugger's backtrace ends.
asm(R"(
  .text
  .globl _start
  .type _start, @function
_start:
  lgr %r2, %r15
  aghi %r15, -160
  xc 0(8,%r15), 0(%r15)
  brasl %r14, hextext_start
  .word 0
  .size _start, . - _start
)");

namespace hextext::start {

long call(long number, long a, long b, long c, long d, long e, long f) {
  register long r1 asm("r1") = number;
  register long r2 asm("r2") = a;
  register long r3 asm("r3") = b;
  register long r4 asm("r4") = c;
  register long r5 asm("r5") = d;
  register long r6 asm("r6") = e;
  register long r7 asm("r7") = f;
  asm volatile("svc 0"
               : "+r"(r2)
               : "r"(r1), "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7)
               : "memory");
  return r2;
}

bool relative(std::uint32_t type) { return type == R_390_RELATIVE; }

namespace {

// The compilers read the guard at 0x28 past the thread pointer, which access registers a0 and a1
// hold, its high and low halves. The program has no thread-local variables, so this block is all
// the thread pointer needs to reach. With the relocated data, made read-only once it is set.
struct ThreadBlock {
  std::uintptr_t unused[5];
  std::uintptr_t stack_guard;
};
static_assert(offsetof(ThreadBlock, stack_guard) == 0x28);
__attribute__((section(".data.rel.ro"))) ThreadBlock thread_block{};

}  // namespace

void set_stack_guard(std::uintptr_t canary) {
  thread_block.stack_guard = canary;
  const auto pointer = reinterpret_cast<std::uintptr_t>(&thread_block);
  asm volatile("sar %%a0, %0\n\tsar %%a1, %1"
               :
               : "d"(static_cast<std::uint32_t>(pointer >> 32)),
                 "d"(static_cast<std::uint32_t>(pointer)));
}

}  // namespace hextext::start
