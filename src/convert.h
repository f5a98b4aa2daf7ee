// The conversion: opens both files, streams the input through the encoder in blocks and reports
// what happened as a value. It never prints; main decides what the user is told.
#pragma once

#include <cstddef>

#include "stream.h"

namespace hextext {

enum class Result {
  converted,           // the whole input is listed in the output
  input_unopenable,    // the input could not be opened, or is a directory
  output_uncreatable,  // the output could not be opened, or is the input itself
  read_failed,         // a read failed; the output holds the cells of the bytes read before it
  write_failed,        // a write or the close of the output failed; the output may be short
};

// Input bytes per block, chosen by measurement (bench/filesystems.sh): 32 KiB in and 96 KiB of
// cells stay in the core's own cache between the encoder and the kernel's copies into and out of
// the page cache, and that beat 64, 128 and 256 KiB on tmpfs, ext4, XFS and btrfs alike. Smaller
// blocks lose again to the cost of each system call.
inline constexpr std::size_t kBlockSize = std::size_t{32} * 1024;

// Lists everything `in` yields into `out`, block by block, until the end of the input or the first
// failure. Returns converted, read_failed or write_failed.
Result pump(Reader& in, Writer& out);

// Converts the file at input_path into input_path + ".txt".
Result convert_file(const char* input_path);

}  // namespace hextext
