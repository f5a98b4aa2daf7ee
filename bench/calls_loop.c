/* calls_loop JOBS LIST: the floor under listing a tree. LIST holds names each ending in a NUL;
 * JOBS processes, started once, each list every JOBS-th of them with the system calls hextext
 * makes for a file (bench/calls_only's, in the same order) and nothing else: no walk, no test of
 * what is done, no report. What hextext-tree takes beyond this is its own: the walk, the done
 * rule, handing out the names and hearing back. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kBlock = 256 * 1024 };

static __attribute__((aligned(4096))) unsigned char bytes[kBlock];
static __attribute__((aligned(4096))) char cells[3 * kBlock];

static int list(const char* input) {
  static const char digits[] = "0123456789abcdef";
  char output[4200];
  const size_t length = strlen(input);
  if (length + 5 > sizeof output) return 1;
  /* The name and ".txt" with its end. */
  memcpy(output, input, length + 1);
  strcat(output + length, ".txt");
  struct stat status;
  struct statfs file_system;
  const int in = open(input, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0 || fstat(in, &status) != 0) return 1;
  const int out = open(output, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (out < 0 || fstat(out, &status) != 0) return 1;
  if (status.st_size > 0 && ftruncate(out, 0) != 0) return 1;
  fstatfs(out, &file_system);
  for (;;) {
    const ssize_t got = read(in, bytes, kBlock);
    if (got < 0) return 1;
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      cells[3 * i] = digits[bytes[i] >> 4];
      cells[3 * i + 1] = digits[bytes[i] & 15];
      cells[3 * i + 2] = ' ';
    }
    for (ssize_t done = 0; done < 3 * got;) {
      const ssize_t put = write(out, cells + done, (size_t)(3 * got - done));
      if (put <= 0) return 1;
      done += put;
    }
  }
  close(in);
  return close(out) != 0;
}

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[1]) < 1) {
    (void)fputs("usage: calls_loop JOBS LIST\n", stderr);
    return 2;
  }
  const int jobs = atoi(argv[1]);
  FILE* names = fopen(argv[2], "rb");
  if (names == NULL) return 2;
  /* The list read whole before any process starts: reading it is not the work measured. */
  static char text[64 << 20];
  const size_t size = fread(text, 1, sizeof text, names);
  (void)fclose(names);
  for (int job = 0; job < jobs; ++job) {
    if (fork() != 0) continue;
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
    int failed = 0;
    size_t index = 0;
    for (size_t at = 0; at < size; ++index) {
      const char* name = text + at;
      at += strlen(name) + 1;
      if (index % (size_t)jobs == (size_t)job) failed |= list(name);
    }
    _exit(failed);
  }
  int status = 0;
  int failed = 0;
  while (wait(&status) > 0) failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return failed;
}
