// The start and the system calls of the program on Linux without a C library: start.cpp finds
// the arguments and the auxiliary vector, relocates the program and sets the stack guard;
// calls.cpp gives the rest of the program the few C library functions it calls; one file per
// architecture (x86_64.cpp, ...) holds the entry point and the instruction of a system call;
// guard_variable.cpp the stack guard, where the compilers read it from a variable.
// The tests and benchmarks link the C library as usual: none of this is in them.
#pragma once

#include <cstdint>

#pragma GCC visibility push(hidden)

namespace hextext::start {

// System call number with up to six arguments; returns what the kernel returns, an error as -errno.
long call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0);

// Whether a 64-bit argument's pair of registers starts on an even one, after a word of padding
// (ARM's EABI); 32-bit architectures only.
bool pairs_padded();

// Whether a relocation's type (ELF r_info's low bits) is this architecture's R_*_RELATIVE, the
// only kind a static PIE without a C library holds.
bool relative(std::uint32_t type);

// Puts the canary where the compiler's stack-protector code reads it on this architecture.
void set_stack_guard(std::uintptr_t canary);

// Ends the process by SIGABRT, whatever its disposition and mask were when it started.
[[noreturn]] void abort_process();

// The auxiliary vector as the kernel passed it, for getauxval.
const std::uintptr_t* auxiliary_vector();

}  // namespace hextext::start

#pragma GCC visibility pop
