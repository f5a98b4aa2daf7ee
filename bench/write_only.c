/* write_only FILE BYTES: writes BYTES bytes to FILE with write() in 1 MiB pieces, the least a
 * converter producing that much output must spend. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  enum { kPiece = 1 << 20 };
  static char piece[kPiece];
  if (argc != 3) return 2;
  long long left = atoll(argv[2]);
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  memset(piece, '0', sizeof piece);
  while (left > 0) {
    ssize_t n = write(fd, piece, left < kPiece ? (size_t)left : kPiece);
    if (n <= 0) return 1;
    left -= n;
  }
  return close(fd) != 0;
}
