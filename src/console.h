// What the program needs of its process, one implementation per platform: console_posix.cpp with
// setup_posix.cpp (or, under WASI, setup_wasi.cpp), and console_windows.cpp, of which CMake builds
// the one that fits.
#pragma once

#include <string_view>

namespace hextext::console {

// Readies the process before any file is opened, so that a failed write is reported, never fatal.
void set_up();

// The command line after the program's name, as main needs it.
struct Arguments {
  int count = 0;           // how many arguments there are
  const char* first = "";  // the first of them as a UTF-8 byte string; "" when there is none
};

// The arguments, taken as the platform gives them: on POSIX argv as received; Windows hands them
// over in UTF-16, so they come from the wide command line and the first is converted. Nothing is
// allocated that the run could fail to get later.
Arguments arguments(int argc, char** argv);

// Writes message to standard output as it stands, byte for byte. If even this write fails the exit
// status still tells the caller what happened, so no result is given.
void write_message(std::string_view message);

}  // namespace hextext::console
