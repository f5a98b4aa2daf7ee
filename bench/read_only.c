/* read_only FILE: reads FILE with read() in 256 KiB pieces and discards it, the least a converter
 * of that input must spend on reading. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char piece[256 << 10];
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  ssize_t n;
  while ((n = read(fd, piece, sizeof piece)) > 0) {
  }
  return n < 0;
}
