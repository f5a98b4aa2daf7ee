// The process on Windows: the arguments come from the wide command line, so that any file name
// survives whatever the console's code page, and messages go to the standard output handle as
// bytes, never through the C runtime's text mode, which would put a "\r" before the "\n".
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "console.h"

namespace hextext::console {
namespace {

std::string to_utf8(const wchar_t* wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
  utf8.pop_back();  // the terminator, counted in length
  return utf8;
}

}  // namespace

void set_up() {
  // Opening a path on a drive with no medium in it (a card reader, an empty DVD drive) would
  // otherwise wait for someone to answer a dialog; a script must get "Input file not found."
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> arguments(int /*argc*/, char** /*argv*/) {
  // The C runtime's argv is in the ANSI code page, in which most names cannot be spelt.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
  ::LocalFree(static_cast<HLOCAL>(wide));
  return args;
}

void write_message(std::string_view message) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), message.data(), static_cast<DWORD>(message.size()),
              &written, nullptr);
}

}  // namespace hextext::console
