// The process on POSIX systems and under WASI: argv is already bytes and standard output is
// descriptor 1. What each does before opening a file is in setup_posix.cpp and setup_wasi.cpp.
#include <unistd.h>

#include "console.h"

namespace hextext::console {

Arguments arguments(int argc, char** argv) {
  if (argc < 2) return {};
  return {argc - 1, argv[1]};
}

void write_message(std::string_view message) {
  [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, message.data(), message.size());
}

}  // namespace hextext::console
