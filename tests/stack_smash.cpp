// Built with the program's own start (src/start/), as hextext is: overruns a local array by 64
// bytes for each argument it is given, so that the frame's canary is overwritten and the check
// at the function's return must stop the process. Without arguments it overruns nothing and exits
// 0, which shows that the start itself runs. tests/hardening.sh runs it both ways.
#include <cstddef>
#include <cstring>

namespace {

__attribute__((noinline)) int overrun(std::size_t extra) {
  char buffer[16];
  // Through a volatile pointer, so that the compiler cannot see the overrun and refuse it.
  char* volatile target = buffer;
  std::memset(target, 'x', sizeof buffer + extra);
  return target[0];
}

}  // namespace

int main(int argc, char** /*argv*/) {
  return overrun(std::size_t{64} * static_cast<std::size_t>(argc - 1)) == 'x' ? 0 : 1;
}
