// What the program needs of its process, one implementation per platform: console_posix.cpp and
// console_windows.cpp, of which CMake builds the one that fits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hextext::console {

// Readies the process before any file is opened, so that a failed write is reported, never fatal.
void set_up();

// The arguments after the program's name, as UTF-8 byte strings. On POSIX they are argv as
// received; Windows hands them over in UTF-16, so they are taken from the wide command line.
std::vector<std::string> arguments(int argc, char** argv);

// Writes message to standard output as it stands, byte for byte. If even this write fails the exit
// status still tells the caller what happened, so no result is given.
void write_message(std::string_view message);

}  // namespace hextext::console
