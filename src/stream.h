// The two ends of the block loop: where its bytes come from and where its cells go. The files of
// each platform implement them, and the tests and the fuzzer implement them in memory.
#pragma once

#include <cstddef>
#include <span>

namespace hextext {

// Where the block loop takes its bytes from: returns how many bytes it put in buf, 0 at the end of
// the input, or -1 on error. A short count is not the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::ptrdiff_t read(std::span<unsigned char> buf) = 0;
};

// Where the block loop puts the listing: returns how many leading bytes of buf it took (possibly
// fewer than offered), or -1 on error.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual std::ptrdiff_t write(std::span<const char> buf) = 0;
};

}  // namespace hextext
