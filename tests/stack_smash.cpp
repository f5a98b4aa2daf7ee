// Built with the program's own start (src/start/), as hextext is: overruns a local array by 64
// bytes for each argument it is given, so that the frame's canary is overwritten and the check
// at the function's return must stop the process. Without arguments it overruns nothing and exits
// 0, which shows that the start itself runs. With the one argument "guard" it writes the guard
// that the compiler's checks compare with, read where they read it, as hex in memory order: what
// tests/hardening.sh expects fresh in each process, its first byte zero. tests/hardening.sh runs
// it all three ways.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__x86_64__) && !defined(__i386__) && !defined(__powerpc64__) && !defined(__s390x__)
// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name.
extern "C" std::uintptr_t __stack_chk_guard;
#endif

namespace {

__attribute__((noinline)) int overrun(std::size_t extra) {
  char buffer[16];
  // Through a volatile pointer, so that the compiler cannot see the overrun and refuse it.
  char* volatile target = buffer;
  std::memset(target, 'x', sizeof buffer + extra);
  return target[0];
}

// Where each architecture's compilers read the guard: in the thread's control block, or in the
// variable the start sets.
std::uintptr_t guard() {
  std::uintptr_t value = 0;
#if defined(__x86_64__)
  asm volatile("mov %%fs:0x28, %0" : "=r"(value));
#elif defined(__i386__)
  asm volatile("mov %%gs:0x14, %0" : "=r"(value));
#elif defined(__powerpc64__)
  asm volatile("ld %0, -0x7010(13)" : "=r"(value));
#elif defined(__s390x__)
  asm volatile("ear %0, %%a0\n\tsllg %0, %0, 32\n\tear %0, %%a1\n\tlg %0, 0x28(%0)" : "=&d"(value));
#else
  value = __stack_chk_guard;
#endif
  return value;
}

int write_guard() {
  const std::uintptr_t value = guard();
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof bytes);
  char text[2 * sizeof bytes + 1];
  for (std::size_t i = 0; i != sizeof bytes; ++i) {
    text[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
    text[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
  }
  text[sizeof text - 1] = '\n';
  return write(1, text, sizeof text) == static_cast<ssize_t>(sizeof text) ? 0 : 1;
}

// The start gives the C library's memcpy and memset, not its strcmp.
bool is_guard(const char* word) {
  const char* expected = "guard";
  for (; *word == *expected; ++word, ++expected) {
    if (*word == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && is_guard(argv[1])) return write_guard();
  return overrun(std::size_t{64} * static_cast<std::size_t>(argc - 1)) == 'x' ? 0 : 1;
}
