// hextext FILE: writes FILE.txt, listing every byte of FILE as two lowercase hex digits and a
// space. This file owns the command line, the messages and the exit status; convert does the work.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string_view>

#include "convert.h"

namespace {

// Longest input path accepted, in bytes. Scripts rely on the limit and on its message.
constexpr std::size_t kMaxPathLength = 256;

// Exactly one line on standard output, nothing on standard error. If even this write fails the
// exit status still tells the caller what happened, so its result is not needed.
int fail(std::string_view message) {
  [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, message.data(), message.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("Usage : a.out file.bin\n");
  if (::strnlen(argv[1], kMaxPathLength + 1) > kMaxPathLength) return fail("Name too long.\n");

  // A reader that leaves a FIFO, or a file-size limit, would otherwise kill the process without a
  // word; ignored, they turn into write errors (EPIPE, EFBIG) that are reported like any other.
  // signal() fails only for an invalid signal number, which these are not.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);

  switch (hextext::convert_file(argv[1])) {
    case hextext::Result::converted:
      return 0;
    case hextext::Result::input_unopenable:
      return fail("Input file not found.\n");
    case hextext::Result::output_uncreatable:
      return fail("Unable to create output file.\n");
    case hextext::Result::read_failed:
      return fail("Unable to read input file.\n");
    case hextext::Result::write_failed:
      return fail("Unable to write output file.\n");
  }
  return 1;
}
