// hextext FILE: writes FILE.txt, listing every byte of FILE as two lowercase hex digits and a
// space. This file owns the command line and the exit status; convert does the work.
#include <string_view>

#include "console.h"
#include "convert.h"
#include "messages.h"

namespace {

// Exactly one line on standard output, nothing on standard error.
int fail(std::string_view message) {
  hextext::console::write_message(message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const hextext::console::Arguments args = hextext::console::arguments(argc, argv);
  if (args.count != 1) return fail(hextext::kUsageMessage);
  // Counted in bytes of UTF-8 on every platform, so a name is accepted or refused alike on both.
  if (std::string_view(args.first).size() > hextext::kMaxPathLength) {
    return fail(hextext::kTooLongMessage);
  }

  hextext::console::set_up();

  const hextext::Result result = hextext::convert_file(args.first);
  if (result == hextext::Result::converted) return 0;
  return fail(hextext::message_of(result));
}
