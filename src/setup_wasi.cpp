// The process's set-up under WASI, beside console_posix.cpp, whose arguments and message serve
// here as they stand: no signals (a host's failed write comes back as an error whatever the host
// does with its own), and no working directory but one the C library keeps, "/" until it is told.
// The launcher (packaging/npm/hextext.js) hands over its own in PWD, so that a relative path names
// what it names in the user's shell.
#include <unistd.h>

#include <cstdlib>

#include "console.h"

namespace hextext::console {

void set_up() {
  // Where it fails (the directory gone), relative paths are looked up from "/", and a file
  // missing there is reported as any missing file.
  if (const char* cwd = std::getenv("PWD"); cwd != nullptr) (void)::chdir(cwd);
}

}  // namespace hextext::console
