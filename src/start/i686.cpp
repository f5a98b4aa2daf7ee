// The entry point and the system call on 32-bit x86.
#include <asm/ldt.h>
#include <asm/unistd.h>
#include <elf.h>

#include <cstddef>

#include "start/system.h"

extern "C" [[noreturn]] void __stack_chk_fail();  // NOLINT(bugprone-reserved-identifier)

// The kernel enters with esp at argc. The stack is aligned to 16 bytes at the call, as the ABI
// has it, with the one argument on it. endbr32: the entry is a branch target under IBT.
asm(R"(
  .text
  .globl _start
  .type _start, @function
_start:
  endbr32
  xor %ebp, %ebp
  mov %esp, %eax
  and $-16, %esp
  sub $12, %esp
  push %eax
  call hextext_start
  hlt
  .size _start, . - _start
)");

namespace hextext::start {

bool pairs_padded() { return false; }

// int $0x80 takes the arguments in ebx, ecx, edx, esi, edi and ebp: with eax for the number that
// is every register, so the number and the sixth argument come in through memory, and ebp, the
// frame pointer, is put back.
long call(long number, long a, long b, long c, long d, long e, long f) {
  const long number_and_last[2] = {number, f};
  long result = 0;
  asm volatile(
      "push %%ebp\n\t"
      "mov 4(%%eax), %%ebp\n\t"
      "mov (%%eax), %%eax\n\t"
      "int $0x80\n\t"
      "pop %%ebp"
      : "=a"(result)
      : "a"(number_and_last), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
      : "memory");
  return result;
}

bool relative(std::uint32_t type) { return type == R_386_RELATIVE; }

namespace {

// The compilers read the guard at %gs:0x14, in the thread's control block, whose first word
// points to itself by the ABI's thread-local storage layout. The program has no thread-local
// variables, so this block is all %gs needs to reach: a segment of the thread's own, which
// set_thread_area gives. With the relocated data, made read-only once it is set.
struct ThreadBlock {
  ThreadBlock* self;
  std::uintptr_t unused[4];
  std::uintptr_t stack_guard;
};
static_assert(offsetof(ThreadBlock, stack_guard) == 0x14);
__attribute__((section(".data.rel.ro"))) ThreadBlock thread_block{};

}  // namespace

void set_stack_guard(std::uintptr_t canary) {
  thread_block.self = &thread_block;
  thread_block.stack_guard = canary;
  user_desc segment{};
  segment.entry_number = static_cast<unsigned>(-1);
  segment.base_addr = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&thread_block));
  segment.limit = 0xfffff;
  segment.seg_32bit = 1;
  segment.limit_in_pages = 1;
  segment.useable = 1;
  call(__NR_set_thread_area, reinterpret_cast<long>(&segment));
  // The selector: the entry the kernel chose, in the global table, at user privilege.
  const unsigned selector = segment.entry_number * 8 + 3;
  asm volatile("mov %0, %%gs" : : "r"(selector));
}

}  // namespace hextext::start

// Position-independent code on 32-bit x86 reaches the check's failure through this local name,
// without the GOT.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void __stack_chk_fail_local() {
  __stack_chk_fail();
}
