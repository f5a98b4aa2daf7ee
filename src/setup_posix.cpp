// The process's set-up on POSIX systems, beside console_posix.cpp.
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

}  // namespace hextext::console
