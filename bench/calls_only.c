/* calls_only FILE: lists FILE into FILE.txt with the system calls hextext makes for it and
 * nothing else: no C library, no start files, no relocation, no checks beyond the calls' results.
 * Between exit_only and hextext: what it takes beyond exit_only is what the kernel takes to open,
 * truncate, read and write the files; what hextext takes beyond it is its own. x86-64 only, where
 * the bench is run; the entry point takes argc and argv from the stack as the kernel leaves them.
 * The calls, in order: SIGPIPE and SIGXFSZ ignored, the input opened and its status read, the
 * output opened without truncation and its status read, cut to nothing when it held an old
 * listing, its file system's type read, then reads of up to 256 KiB, each written as its cells,
 * to the end, and both closed. */
#include <asm/unistd.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>

#if !defined(__x86_64__)
#error "calls_only: written for x86-64 alone"
#endif

enum { kBlock = 256 * 1024 };

static long call(long number, long a, long b, long c, long d) {
  register long r10 __asm__("r10") = d;
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
}

/* The kernel's struct sigaction on x86-64, with its restorer, which an ignored signal never
 * calls. */
struct kernel_sigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)(void);
  unsigned long mask;
};

/* struct stat on x86-64: st_size is the word at byte 48. */
struct kernel_stat {
  unsigned long words[18];
};

static __attribute__((aligned(4096))) unsigned char bytes[kBlock];
static __attribute__((aligned(4096))) char cells[3 * kBlock];
static struct kernel_stat status;
static unsigned long file_system[15];

static __attribute__((noreturn)) void leave(long code) {
  call(__NR_exit_group, code, 0, 0, 0);
  __builtin_unreachable();
}

/* The stack as the kernel leaves it: argc, then argv's pointers. */
static __attribute__((noreturn, used)) void list(const char* const* stack) {
  static const char digits[] = "0123456789abcdef";
  static const char suffix[] = ".txt";
  char output[512];
  const char* input = (long)stack[0] == 2 ? stack[2] : NULL;
  if (input == NULL) leave(2);
  size_t length = 0;
  while (input[length] != 0 && length < sizeof output - sizeof suffix) {
    output[length] = input[length];
    ++length;
  }
  for (size_t i = 0; i < sizeof suffix; ++i) output[length + i] = suffix[i];

  struct kernel_sigaction ignore = {SIG_IGN, 0, NULL, 0};
  call(__NR_rt_sigaction, SIGPIPE, (long)&ignore, 0, sizeof ignore.mask);
  call(__NR_rt_sigaction, SIGXFSZ, (long)&ignore, 0, sizeof ignore.mask);
  long in = call(__NR_openat, AT_FDCWD, (long)input, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (in < 0 || call(__NR_fstat, in, (long)&status, 0, 0) != 0) leave(1);
  long out =
      call(__NR_openat, AT_FDCWD, (long)output, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (out < 0 || call(__NR_fstat, out, (long)&status, 0, 0) != 0) leave(1);
  if (status.words[6] > 0 && call(__NR_ftruncate, out, 0, 0, 0) != 0) leave(1);
  call(__NR_fstatfs, out, (long)file_system, 0, 0);
  for (;;) {
    long got = call(__NR_read, in, (long)bytes, kBlock, 0);
    if (got < 0) leave(1);
    if (got == 0) break;
    for (long i = 0; i < got; ++i) {
      cells[3 * i] = digits[bytes[i] >> 4];
      cells[3 * i + 1] = digits[bytes[i] & 15];
      cells[3 * i + 2] = ' ';
    }
    for (long done = 0; done < 3 * got;) {
      long put = call(__NR_write, out, (long)(cells + done), 3 * got - done, 0);
      if (put <= 0) leave(1);
      done += put;
    }
  }
  call(__NR_close, in, 0, 0, 0);
  leave(call(__NR_close, out, 0, 0, 0) != 0);
}

/* The linker's entry point, by its name: the stack pointer at argc, passed on as it is. */
__asm__(
    ".text\n"
    ".globl _start\n"
    "_start:\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call list\n"
    "  hlt\n");
