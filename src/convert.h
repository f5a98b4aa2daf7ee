// The conversion: opens both files, streams the input through the encoder in blocks and reports
// what happened as a value. It never prints; main decides what the user is told.
#pragma once

#include <cstddef>

#include "files.h"
#include "stream.h"

namespace hextext {

enum class Result {
  converted,           // the whole input is listed in the output
  input_unopenable,    // the input could not be opened, or is a directory
  output_uncreatable,  // the output could not be opened, or is the input itself
  read_failed,         // a read failed; the output holds the cells of the bytes read before it
  write_failed,        // a write or the close of the output failed; the output may be short
};

// Input bytes per block, which is read, encoded and written whole: chosen by measurement
// (bench/filesystems.sh). The page cache of XFS and ext4 keeps a buffered write in folios as
// large as the write and aligned to it, and fills large folios much faster: a plain writer took
// 0.118 s to store 768 MiB in 96 KiB pieces, 0.072 s in 1 MiB pieces. The 768 KiB of cells a
// write here get folios of 256 and 512 KiB. Longer writes ask for folios of 1 MiB and more, and
// on a busy machine whose memory was filling up, 1.5 MiB writes took twice as long as these.
// Encoding in smaller blocks gathered into writes of the same length gained nothing, and
// 256 KiB reads cost less than 32 KiB ones (the listing into /dev/null: 0.075 s against 0.087 s).
inline constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

// Lists everything `in` yields into `out`, block by block, until the end of the input or the first
// failure. Returns converted, read_failed or write_failed.
Result pump(Reader& in, Writer& out);

// Asked once both files are open and the output is known not to be the input, before the output
// is touched: whether the conversion goes on. A caller that lists only what is not done yet
// decides here, from what the opens found, so that deciding costs no look at the files of its
// own.
class Gate {
 public:
  virtual ~Gate() = default;
  virtual bool proceed(const InputFile& input, const OutputFile& output) = 0;
};

// Converts the file at input_path into input_path + ".txt". Where a gate says no, both files are
// closed as they were found and the result is converted.
Result convert_file(const char* input_path, Gate* gate = nullptr);

}  // namespace hextext
