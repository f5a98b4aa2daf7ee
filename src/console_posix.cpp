// The process on POSIX systems: argv is already bytes and standard output is descriptor 1.
#include <unistd.h>

#include <csignal>

#include "console.h"

namespace hextext::console {

void set_up() {
  // A reader that leaves a FIFO, or a file-size limit, would otherwise kill the process without a
  // word; ignored, they turn into write errors (EPIPE, EFBIG) that are reported like any other.
  // signal() fails only for an invalid signal number, which these are not.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

Arguments arguments(int argc, char** argv) {
  if (argc < 2) return {};
  return {argc - 1, argv[1]};
}

void write_message(std::string_view message) {
  [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, message.data(), message.size());
}

}  // namespace hextext::console
