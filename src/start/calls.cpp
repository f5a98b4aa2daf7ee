// The C library's functions that the rest of the program calls (files_posix.cpp,
// console_posix.cpp, setup_posix.cpp, the compiler's own calls to memcpy and the like), with the C
// library's names and types, declared by its headers, each a system call or a few lines. Only what
// the program needs: no buffering, no locale, no threads.
#include <asm/unistd.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <new>

#include "start/system.h"

// GCC turns a loop that copies or fills bytes into a call to memcpy or memset: in those functions
// themselves, a call to itself. (Clang leaves such a loop alone in a function of that name.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

namespace {

int error_number = 0;

// The kernel returns an error as -4095..-1; the C library's callers expect -1 and errno.
long checked(long result) {
  if (static_cast<unsigned long>(result) > -4096UL) {
    error_number = static_cast<int>(-result);
    return -1;
  }
  return result;
}

// The kernel's struct sigaction for rt_sigaction, the same on every architecture built here;
// its mask is the kernel's 64 signals.
struct KernelSigaction {
  __sighandler_t handler;
  unsigned long flags;
  void (*restorer)();
  unsigned long mask[64 / (8 * sizeof(long))];
};

long set_disposition(int signal, __sighandler_t handler, KernelSigaction* old) {
  const KernelSigaction act{handler, 0, nullptr, {}};
  return hextext::start::call(__NR_rt_sigaction, signal, reinterpret_cast<long>(&act),
                              reinterpret_cast<long>(old), sizeof act.mask);
}

// A template, so that a buffer passed on to be written is not taken for one that is read.
template <class T>
long to_long(T* pointer) {
  return reinterpret_cast<long>(pointer);
}

}  // namespace

namespace hextext::start {

void abort_process() {
  // SIGABRT may have been ignored or blocked by whoever started the program: both are inherited
  // across exec.
  set_disposition(SIGABRT, SIG_DFL, nullptr);
  const KernelSigaction unblock{nullptr, 0, nullptr, {1UL << (SIGABRT - 1)}};
  call(__NR_rt_sigprocmask, SIG_UNBLOCK, to_long(unblock.mask), 0, sizeof unblock.mask);
  call(__NR_kill, call(__NR_getpid), SIGABRT);
  // Not reached; a trap ends the process whatever its signals' state.
  __builtin_trap();
}

}  // namespace hextext::start

// The C library's headers name the parameters with names reserved to it.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's name, which errno expands to.
int* __errno_location() noexcept { return &error_number; }

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  // Large files on 32-bit architectures too, as the build's 64-bit off_t promises.
  return static_cast<int>(checked(
      hextext::start::call(__NR_openat, AT_FDCWD, to_long(path), flags | __O_LARGEFILE, mode)));
}

// What an open of two arguments becomes under _FORTIFY_SOURCE with Clang. The C library's form
// fails an O_CREAT without a mode, which the compiler refuses already where the flags are
// constants, as all of the program's are.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's name.
int __open64_2(const char* path, int flags) { return open(path, flags); }

ssize_t read(int fd, void* buf, std::size_t count) {
  return checked(hextext::start::call(__NR_read, fd, to_long(buf), static_cast<long>(count)));
}

ssize_t write(int fd, const void* buf, std::size_t count) {
  return checked(hextext::start::call(__NR_write, fd, to_long(buf), static_cast<long>(count)));
}

int close(int fd) { return static_cast<int>(checked(hextext::start::call(__NR_close, fd))); }

#if __SIZEOF_LONG__ == 8
// The C library's struct stat and struct statfs are the kernel's on 64-bit Linux, and a long
// holds an off_t.
int fstat(int fd, struct stat* st) noexcept {
  return static_cast<int>(checked(hextext::start::call(__NR_fstat, fd, to_long(st))));
}

int fstatfs(int fd, struct statfs* fs) noexcept {
  return static_cast<int>(checked(hextext::start::call(__NR_fstatfs, fd, to_long(fs))));
}

int ftruncate(int fd, off_t length) noexcept {
  return static_cast<int>(checked(hextext::start::call(__NR_ftruncate, fd, length)));
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  return static_cast<int>(checked(hextext::start::call(__NR_fallocate, fd, mode, offset, length)));
}
#else
// On 32-bit Linux the C library's struct stat follows its own choice of time_t, so only the
// fields the program reads are filled, from statx, whose layout is the same everywhere. The
// device's number only has to tell devices apart.
int fstat(int fd, struct stat* st) noexcept {
  struct statx sx {};
  const long result =
      checked(hextext::start::call(__NR_statx, fd, to_long(""), AT_EMPTY_PATH,
                                   STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE, to_long(&sx)));
  if (result != 0) return -1;
  *st = {};
  st->st_dev = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_size = static_cast<off_t>(sx.stx_size);
  return 0;
}

int fstatfs(int fd, struct statfs* fs) noexcept {
  return static_cast<int>(
      checked(hextext::start::call(__NR_fstatfs64, fd, sizeof *fs, to_long(fs))));
}

// A 64-bit length goes in two words, the low one first on these little-endian architectures;
// ftruncate64's pair starts on an even register on ARM's EABI, a word of padding after the
// descriptor (start::pairs_padded).
int ftruncate(int fd, off_t length) noexcept {
  const auto low = static_cast<long>(length & 0xffffffff);
  const auto high = static_cast<long>(length >> 32);
  const long result = hextext::start::pairs_padded()
                          ? hextext::start::call(__NR_ftruncate64, fd, 0, low, high)
                          : hextext::start::call(__NR_ftruncate64, fd, low, high);
  return static_cast<int>(checked(result));
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  return static_cast<int>(checked(
      hextext::start::call(__NR_fallocate, fd, mode, static_cast<long>(offset & 0xffffffff),
                           static_cast<long>(offset >> 32), static_cast<long>(length & 0xffffffff),
                           static_cast<long>(length >> 32))));
}
#endif

__sighandler_t signal(int signal, __sighandler_t handler) noexcept {
  KernelSigaction old{};
  if (checked(set_disposition(signal, handler, &old)) != 0) return SIG_ERR;
  return old.handler;
}

// riscv_hwprobe's only way in: the C library has no function of its own for it.
long syscall(long number, ...) noexcept {
  va_list rest;
  va_start(rest, number);
  long a[6];
  for (long& word : a) word = va_arg(rest, long);
  va_end(rest);
  return checked(hextext::start::call(number, a[0], a[1], a[2], a[3], a[4], a[5]));
}

unsigned long getauxval(unsigned long type) noexcept {
  for (const std::uintptr_t* pair = hextext::start::auxiliary_vector(); pair[0] != AT_NULL;
       pair += 2) {
    if (pair[0] == type) return pair[1];
  }
  error_number = ENOENT;
  return 0;
}

void* memcpy(void* __restrict to, const void* __restrict from, std::size_t n) noexcept {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  return to;
}

void* memmove(void* to, const void* from, std::size_t n) noexcept {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d < s) {
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (std::size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return to;
}

void* memset(void* to, int c, std::size_t n) noexcept {
  auto* d = static_cast<unsigned char*>(to);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(c);
  return to;
}

int memcmp(const void* a, const void* b, std::size_t n) noexcept {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

std::size_t strlen(const char* s) noexcept {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

// The input and output files' deleting destructors refer to it, though they are never on the
// heap: the program allocates nothing.
void operator delete(void* /*pointer*/) noexcept { __builtin_trap(); }
void operator delete(void* /*pointer*/, std::size_t /*size*/) noexcept { __builtin_trap(); }
