// What runs between the kernel's entry and main when the program links no C library: the
// arguments and the auxiliary vector found on the stack, the program relocated to where the kernel
// loaded it, its relocated data made read-only, the stack guard set from the kernel's random bytes.
// Each of these is what the C library's start would do, less the rest of what it does (its
// tunables, its CPU checks, malloc, locale, exit handlers), which cost a static program of the C
// library 27 page faults and nearly half its start, and which this program never uses. Built
// without the stack protector: the guard is only set here, and this function never returns.
#include <elf.h>
#include <sys/auxv.h>
#include <sys/mman.h>

#include <asm/unistd.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "start/relocate.h"
#include "start/system.h"

namespace {

using Ehdr = std::conditional_t<hextext::start::kWide, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<hextext::start::kWide, Elf64_Phdr, Elf32_Phdr>;
using hextext::start::Dyn;

}  // namespace

// Defined by the linker: the program's dynamic section and its own ELF header, which the first
// loaded segment maps. Hidden, so that both are reached relative to the code, before any
// relocation is applied.
// NOLINTBEGIN(bugprone-reserved-identifier): the linker's names.
extern "C" {
__attribute__((visibility("hidden"))) extern const Dyn _DYNAMIC[];
__attribute__((visibility("hidden"))) extern const Ehdr __ehdr_start;
}
// NOLINTEND(bugprone-reserved-identifier)

// main, which C++ forbids the program to call by that name.
extern "C" int program_main(int argc, char** argv) __asm__("main");

// Addresses from the load address and the kernel's words: integers made pointers is the work.
// NOLINTBEGIN(performance-no-int-to-ptr)
namespace hextext::start {

namespace {

// Set once, before the relocated data is made read-only, and read-only with it: its page is the
// one the relocation writes, where a variable of its own would cost a page fault of its own.
__attribute__((section(".data.rel.ro"))) const std::uintptr_t* saved_vector = nullptr;

// The first write of the relocation, before it reads the dynamic section, on the same page: the
// page's first touch is then a write, one fault where a read followed by a write would take two,
// each a few microseconds on a virtual machine.
__attribute__((section(".data.rel.ro"))) volatile std::uintptr_t relocated = 0;

void relocate_self(std::uintptr_t base) {
  relocated = 1;
  asm volatile("" : : : "memory");
  relocate(base, _DYNAMIC, relative);
}

// What the relocations wrote is read-only from here on (full RELRO): a write through a stray
// pointer into the kernels' table faults instead of redirecting a call. The segment's end is
// where the linker aligned it, on a page; its start is rounded down to its page.
void protect_relocated(std::uintptr_t base, std::uintptr_t page) {
  const auto* phdr = reinterpret_cast<const Phdr*>(base + __ehdr_start.e_phoff);
  for (const Phdr* p = phdr; p != phdr + __ehdr_start.e_phnum; ++p) {
    if (p->p_type != PT_GNU_RELRO) continue;
    const std::uintptr_t first = (base + p->p_vaddr) & -page;
    const std::uintptr_t end = (base + p->p_vaddr + p->p_memsz) & -page;
    call(__NR_mprotect, static_cast<long>(first), static_cast<long>(end - first), PROT_READ);
  }
}

// The canary is the kernel's random bytes (AT_RANDOM, 16 of them, fresh for each process), its
// first byte in memory zero, as the C library makes it, so that an overrun by a string function,
// which stops at a zero, cannot also write the canary it read.
std::uintptr_t canary(const unsigned char* random) {
  unsigned char bytes[sizeof(std::uintptr_t)];
  std::memcpy(bytes, random, sizeof bytes);
  bytes[0] = 0;
  std::uintptr_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

const std::uintptr_t* auxiliary_vector() { return saved_vector; }

}  // namespace hextext::start

// Called by the architecture's _start with the stack as the kernel left it: argc, argv's pointers
// and a null, the environment's and a null, then the auxiliary vector's pairs up to AT_NULL.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void hextext_start(
    std::uintptr_t* stack) {
  using namespace hextext::start;
  const auto argc = static_cast<int>(stack[0]);
  char** argv = reinterpret_cast<char**>(stack + 1);
  std::uintptr_t* environment = stack + 1 + argc + 1;
  while (*environment != 0) ++environment;

  const auto base = reinterpret_cast<std::uintptr_t>(&__ehdr_start);
  relocate_self(base);
  saved_vector = environment + 1;
  // Before the protection: where the guard is a variable, it lives with the relocated data, so
  // that no stray write can change it afterwards.
  set_stack_guard(canary(reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM))));
  protect_relocated(base, getauxval(AT_PAGESZ));
  call(__NR_exit_group, program_main(argc, argv));
  __builtin_unreachable();
}

// NOLINTEND(performance-no-int-to-ptr)

// Reached from a function whose canary was overwritten: the stack, return addresses included, can
// no longer be trusted, so nothing of the program runs again. It ends as the C library ends it,
// by SIGABRT with its default action, which a core dump handler or the shell reports as it does
// for any other program; not with an exit status, which a caller would take for one of the
// program's own failures.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name.
extern "C" [[noreturn]] void __stack_chk_fail() {
  constexpr char kMessage[] = "hextext: stack smashing detected: stopped\n";
  hextext::start::call(__NR_write, 2, reinterpret_cast<long>(kMessage), sizeof kMessage - 1);
  hextext::start::abort_process();
}
