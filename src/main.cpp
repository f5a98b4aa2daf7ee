// hextext FILE: writes FILE.txt, listing every byte of FILE as two lowercase hex digits and a
// space. This file owns the command line, the messages and the exit status; convert does the work.
#include <string_view>

#include "console.h"
#include "convert.h"

namespace {

// Longest input path accepted, in bytes. Scripts rely on the limit and on its message.
constexpr std::size_t kMaxPathLength = 256;

// Exactly one line on standard output, nothing on standard error.
int fail(std::string_view message) {
  hextext::console::write_message(message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const hextext::console::Arguments args = hextext::console::arguments(argc, argv);
  if (args.count != 1) return fail("Usage : a.out file.bin\n");
  // Counted in bytes of UTF-8 on every platform, so a name is accepted or refused alike on both.
  if (std::string_view(args.first).size() > kMaxPathLength) return fail("Name too long.\n");

  hextext::console::set_up();

  switch (hextext::convert_file(args.first)) {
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
