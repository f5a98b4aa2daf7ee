// Built with the program's own start (src/start/), as hextext is: the C library's functions that
// calls.cpp gives the program, each checked against what the C library's own would do, on the
// cases where a slip shows (overlap both ways, the bytes just past the end, an empty string, an
// error's errno, the auxiliary vector's words, a system call's six arguments, a 64-bit length's
// two words, two file systems' devices). Called through volatile pointers, so that the compiler
// cannot put its own inline forms in their place. Each failure is a line on standard error; the
// status is their count. DIR (its one argument) is an empty directory to make files in.
// tests/hardening.sh runs it.
#include <asm/unistd.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The fortified open that Clang's _FORTIFY_SOURCE calls, which no header declares without it.
extern "C" int __open64_2(const char* path, int flags);  // NOLINT(bugprone-reserved-identifier)

namespace {

int failures = 0;

std::size_t length(const char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

void check(bool ok, const char* what) {
  if (ok) return;
  ++failures;
  const char prefix[] = "FAIL: ";
  // A line that cannot be written leaves the status to tell.
  if (write(2, prefix, sizeof prefix - 1) < 0 || write(2, what, length(what)) < 0) return;
  if (write(2, "\n", 1) < 0) return;
}

void* (*volatile copy)(void*, const void*, std::size_t) = std::memcpy;
void* (*volatile move)(void*, const void*, std::size_t) = std::memmove;
void* (*volatile fill)(void*, int, std::size_t) = std::memset;
int (*volatile compare)(const void*, const void*, std::size_t) = std::memcmp;
std::size_t (*volatile string_length)(const char*) = std::strlen;

bool same(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i != n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

void memory_functions() {
  char buffer[12] = "abcdefghijk";
  check(copy(buffer, "XYZ", 3) == buffer && same(buffer, "XYZdefghijk", 12), "memcpy");
  char forward[12] = "abcdefghijk";
  check(move(forward, forward + 2, 5) == forward && same(forward, "cdefgfghijk", 12),
        "memmove to a lower address");
  char backward[12] = "abcdefghijk";
  check(move(backward + 2, backward, 5) == backward + 2 && same(backward, "ababcdehijk", 12),
        "memmove to a higher address");
  char still[12] = "abcdefghijk";
  check(move(still, still, 0) == still && same(still, "abcdefghijk", 12), "memmove of nothing");
  char filled[12] = "abcdefghijk";
  check(fill(filled + 1, 'z', 4) == filled + 1 && same(filled, "azzzzfghijk", 12), "memset");
  check(compare("abX", "abY", 2) == 0, "memcmp of equal bytes looked past them");
  check(compare("abX", "abY", 3) < 0, "memcmp of a lower last byte");
  check(compare("b", "a", 1) > 0, "memcmp of a higher first byte");
  check(compare("\x80", "\x7f", 1) > 0, "memcmp compares unsigned bytes");
  check(compare("", "", 0) == 0, "memcmp of nothing");
  check(string_length("\0ab") == 0, "strlen of an empty string");
  check(string_length("hextext") == 7, "strlen");
}

void auxiliary_vector() {
  const unsigned long page = getauxval(AT_PAGESZ);
  check(page >= 4096 && (page & (page - 1)) == 0, "getauxval(AT_PAGESZ) is no page size");
  check(getauxval(AT_RANDOM) != 0, "getauxval(AT_RANDOM)");
  check(getauxval(AT_PHENT) == (sizeof(std::uintptr_t) == 8 ? 56U : 32U), "getauxval(AT_PHENT)");
  errno = 0;
  check(getauxval(0x7fff) == 0 && errno == ENOENT, "getauxval of a type not there");
}

// The 64-bit lengths, two words each on the 32-bit architectures: past 4 GiB and with an odd low
// word, so that neither word can be lost, cut or moved. Sparse, but for fallocate's two blocks.
void large_lengths(char* path, std::size_t n) {
  copy(path + n, "/large", 7);
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
  check(fd >= 0, "open of a new file");
  constexpr off_t k5GiB = off_t{5} << 30;
  struct stat st {};
  check(ftruncate(fd, k5GiB + 1) == 0 && fstat(fd, &st) == 0 && st.st_size == k5GiB + 1,
        "ftruncate past 4 GiB");
  // The file grows to the end of what is allocated: the offset and the length added.
  errno = 0;
  const int allocated = fallocate(fd, 0, 2 * k5GiB + 1, 4097);
  if (allocated != 0 && errno == EOPNOTSUPP) return check(close(fd) == 0, "close");
  check(allocated == 0 && fstat(fd, &st) == 0 && st.st_size == 2 * k5GiB + 4098,
        "fallocate past 4 GiB");
  check(close(fd) == 0, "close");
}

void files(const char* dir) {
  char path[4096];
  const std::size_t n = length(dir);
  if (n + 8 > sizeof path) return check(false, "the directory's name is too long");
  copy(path, dir, n);
  copy(path + n, "/made", 6);
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0640);
  check(fd >= 0, "open with O_CREAT");
  struct stat st {};
  check(fstat(fd, &st) == 0 && (st.st_mode & 0777) == 0640, "open's mode");
  errno = 0;
  check(open(path, O_RDWR | O_CREAT | O_EXCL, 0640) == -1 && errno == EEXIST,
        "open of a file there with O_EXCL: -1 and EEXIST");
  copy(path + n, "/none/x", 8);
  errno = 0;
  check(open(path, O_RDONLY) == -1 && errno == ENOENT, "open of a missing file: -1 and ENOENT");
  errno = 0;
  check(__open64_2(path, O_RDONLY) == -1 && errno == ENOENT,
        "the fortified open of a missing file: -1 and ENOENT");
  copy(path + n, "/made", 6);
  const int again = __open64_2(path, O_RDONLY);
  check(again > fd && fstat(again, &st) == 0 && (st.st_mode & 0777) == 0640,
        "the fortified open of a file there");
  copy(path + n, "/none/x", 8);
  // A system call of six arguments through syscall: a file's second page mapped, its bytes read.
  static char page[8192];
  const long size = static_cast<long>(getauxval(AT_PAGESZ));
  if (size > static_cast<long>(sizeof page) / 2) return;
  fill(page, 'a', sizeof page);
  fill(page + size, 'b', static_cast<std::size_t>(size));
  check(write(fd, page, static_cast<std::size_t>(2 * size)) == 2 * size, "write");
  // Four arguments, each of a kind the kernel would refuse or answer otherwise in another's place.
#if defined(__NR_pread64) && UINTPTR_MAX > 0xffffffff
  char three[4] = "xyz";
  check(syscall(__NR_pread64, fd, three, 3, size - 1) == 3 && same(three, "abb", 3),
        "syscall with four arguments");
#endif
// (s390x's mmap takes its arguments in a structure in memory, the old way.)
#if defined(__NR_mmap) && UINTPTR_MAX > 0xffffffff && !defined(__s390x__)
  const long at = syscall(__NR_mmap, 0, size, PROT_READ, MAP_PRIVATE, fd, size);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address the system call returns.
  check(at > 0 && *reinterpret_cast<const char*>(at) == 'b', "syscall with six arguments");
#endif
#if defined(__i386__)
  // pread64's offset in two words, the low one first: five arguments. Room for all the file, as
  // a count taken from another argument would read it.
  static char read_back[sizeof page];
  check(syscall(__NR_pread64, fd, read_back, 3, size - 1, 0) == 3 && same(read_back, "abb", 3),
        "syscall with five arguments");
#endif
#if defined(__NR_mmap2)
  // mmap2's offset counts 4096-byte units. An address past 2 GiB is a negative long here.
  const long at2 = syscall(__NR_mmap2, 0, size, PROT_READ, MAP_PRIVATE, fd, size / 4096);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address the system call returns.
  check(at2 != -1 && *reinterpret_cast<const char*>(at2) == 'b', "syscall with six arguments");
#endif
  errno = 0;
  check(fstat(-1, &st) == -1 && errno == EBADF, "fstat of no file: -1 and EBADF");
  // The device's number tells file systems apart, as the same-file check needs: this
  // directory's and /proc's, where /proc is mounted.
  struct statfs fs {};
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY);
  if (proc >= 0 && fstatfs(proc, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
    struct stat proc_st {};
    check(fstat(proc, &proc_st) == 0 && fstat(fd, &st) == 0 && proc_st.st_dev != st.st_dev,
          "fstat's device numbers of two file systems");
  }
  if (proc >= 0) close(proc);
  check(close(fd) == 0, "close");
  large_lengths(path, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  memory_functions();
  auxiliary_vector();
  files(argv[1]);
  return failures;
}
