// The conversion: opens both files, streams the input through the encoder in blocks and reports
// what happened as a value. It never prints; main decides what the user is told.
#pragma once

#include <cstddef>
#include <span>

namespace hextext {

enum class Result {
  converted,           // the whole input is listed in the output
  input_unopenable,    // the input could not be opened, or is a directory
  output_uncreatable,  // the output could not be opened, or is the input itself
  read_failed,         // a read failed; the output holds the cells of the bytes read before it
  write_failed,        // a write or the close of the output failed; the output may be short
};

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

// Input bytes per block, chosen by measurement (bench/compare.sh): from 64 KiB to 512 KiB the
// time on tmpfs, on ext4 and into /dev/null barely moves, and 256 KiB was best or level in each.
inline constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

// Lists everything `in` yields into `out`, block by block, until the end of the input or the first
// failure. Returns converted, read_failed or write_failed.
Result pump(Reader& in, Writer& out);

// Converts the file at input_path into input_path + ".txt".
Result convert_file(const char* input_path);

}  // namespace hextext
