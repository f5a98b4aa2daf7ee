/* exit_only: the least a program can be started for. No C library, no start files, nothing to
 * relocate: its entry point makes the exit_group system call at once. What a program takes to
 * start beyond this one is its own or its libraries'; this one's is the kernel's: the exec, a
 * page of code faulted in, the exit. */
#include <asm/unistd.h>

/* The system-call instruction, and the registers of the call's number and first argument. */
#if defined(__x86_64__)
#define CALL "syscall"
#define NUMBER "rax"
#define ARGUMENT "rdi"
#elif defined(__i386__)
#define CALL "int $0x80"
#define NUMBER "eax"
#define ARGUMENT "ebx"
#elif defined(__aarch64__)
#define CALL "svc #0"
#define NUMBER "x8"
#define ARGUMENT "x0"
#elif defined(__arm__)
#define CALL "svc #0"
#define NUMBER "r7"
#define ARGUMENT "r0"
#elif defined(__powerpc64__)
#define CALL "sc"
#define NUMBER "r0"
#define ARGUMENT "r3"
#elif defined(__s390x__)
#define CALL "svc 0"
#define NUMBER "r1"
#define ARGUMENT "r2"
#elif defined(__riscv)
#define CALL "ecall"
#define NUMBER "a7"
#define ARGUMENT "a0"
#else
#error "exit_only: no system call written for this architecture"
#endif

// The linker's entry point, by its name.
__attribute__((noreturn, used)) void _start(void) {  // NOLINT(bugprone-reserved-identifier)
  register long number __asm__(NUMBER) = __NR_exit_group;
  register long status __asm__(ARGUMENT) = 0;
  __asm__ volatile(CALL : : "r"(number), "r"(status));
  __builtin_unreachable();
}
