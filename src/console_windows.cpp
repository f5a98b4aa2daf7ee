// The process on Windows: the arguments come from the wide command line, so that any file name
// survives whatever the console's code page, and messages go to the standard output handle as
// bytes, never through the C runtime's text mode, which would put a "\r" before the "\n".
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "console.h"

namespace hextext::console {
namespace {

// Room for the first argument in UTF-8 whatever it is: Windows passes a process a command line of
// at most 32,767 UTF-16 units, each of which takes at most three bytes. In static storage, so that
// a process short of memory cannot fail to convert it.
char first_utf8[3 * 32768];

}  // namespace

void set_up() {
  // Opening a path on a drive with no medium in it (a card reader, an empty DVD drive) would
  // otherwise wait for someone to answer a dialog; a script must get "Input file not found."
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

Arguments arguments(int /*argc*/, char** /*argv*/) {
  // The C runtime's argv is in the ANSI code page, in which most names cannot be spelt.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // It allocates the array it returns and fails only for want of memory. The arguments are then
  // unknown, and the run ends as one with a wrong count does, before any file is touched.
  if (wide == nullptr) return {};
  Arguments args;
  if (count > 1) {
    args.count = count - 1;
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide[1], -1, first_utf8,
                                             static_cast<int>(sizeof first_utf8), nullptr, nullptr);
    // length counts the terminator; 0 is a failure, which leaves the argument "".
    if (length > 0) args.first = first_utf8;
  }
  ::LocalFree(static_cast<HLOCAL>(wide));
  return args;
}

void write_message(std::string_view message) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), message.data(), static_cast<DWORD>(message.size()),
              &written, nullptr);
}

}  // namespace hextext::console
