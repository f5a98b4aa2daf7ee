// The entry point and the system call on x86-64.
#include <asm/hwcap2.h>
#include <asm/prctl.h>
#include <asm/unistd.h>
#include <elf.h>
#include <sys/auxv.h>

#include <cstddef>

#include "start/system.h"

// The kernel enters with the stack pointer at argc, 16-byte aligned, and no return address: the
// frame pointer is cleared to end a debugger's backtrace here, and the call leaves the stack as
// the ABI has it at a function's entry. endbr64: the entry is a branch target under IBT.
asm(R"(
  .text
  .globl _start
  .type _start, @function
_start:
  endbr64
  xor %ebp, %ebp
  mov %rsp, %rdi
  and $-16, %rsp
  call hextext_start
  hlt
  .size _start, . - _start
)");

namespace hextext::start {

long call(long number, long a, long b, long c, long d, long e, long f) {
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  long result = 0;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
}

bool relative(std::uint32_t type) { return type == R_X86_64_RELATIVE; }

namespace {

// The compilers read the guard at %fs:0x28, in the thread's control block, whose first word
// points to itself by the ABI's thread-local storage layout. The program has no thread-local
// variables, so this block is all %fs needs to reach. With the relocated data, made read-only once
// it is set.
struct ThreadBlock {
  ThreadBlock* self;
  std::uintptr_t unused[4];
  std::uintptr_t stack_guard;
};
static_assert(offsetof(ThreadBlock, stack_guard) == 0x28);
__attribute__((section(".data.rel.ro"))) ThreadBlock thread_block{};

}  // namespace

void set_stack_guard(std::uintptr_t canary) {
  thread_block.self = &thread_block;
  thread_block.stack_guard = canary;
  // Where the kernel lets user code set the base itself (Linux 5.9 on, FSGSBASE in AT_HWCAP2),
  // that is one instruction in place of a system call, which costs a microsecond or two on a
  // virtual machine.
  if ((getauxval(AT_HWCAP2) & HWCAP2_FSGSBASE) != 0) {
    asm volatile("wrfsbase %0" : : "r"(&thread_block) : "memory");
  } else {
    call(__NR_arch_prctl, ARCH_SET_FS, reinterpret_cast<long>(&thread_block));
  }
}

}  // namespace hextext::start
